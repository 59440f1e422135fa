#include "importer/csv_importer.hpp"

#include "importer/csv_reader.hpp"

namespace tavrino {

std::vector<std::vector<std::string>> preview_csv(const std::string& file_path, const std::string& delimiter,
                                                  bool has_header, std::uint32_t skip_rows) {
    char delim = csv_delimiter_byte(delimiter);
    CsvReader reader(open_file_source(file_path), delim, has_header);
    reader.header();
    CsvRecord rec;
    for (std::uint32_t i = 0; i < skip_rows; ++i) {
        try {
            if (!reader.next(rec)) return {};
        } catch (const CsvError&) {
            // A refused record is passed over like any other.
        }
    }
    std::vector<std::vector<std::string>> out;
    while (out.size() < kPreviewRecords && reader.next(rec)) out.push_back(rec.texts());
    return out;
}

}  // namespace tavrino
