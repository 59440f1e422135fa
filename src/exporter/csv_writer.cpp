#include "exporter/csv_writer.hpp"

#include "core/error.hpp"

namespace tavrino::exporter {

void append_csv_field(std::string& out, std::string_view text) {
    bool quote = false;
    for (char c : text) {
        if (c == ',' || c == '"' || c == '\n' || c == '\r') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out.append(text);
        return;
    }
    out.push_back('"');
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void CsvWriter::field(std::string_view text) {
    if (fields_++ > 0) record_.push_back(',');
    append_csv_field(record_, text);
}

void CsvWriter::end_record() {
    if (expected_ && *expected_ != fields_) {
        std::string msg = "found record with " + std::to_string(fields_) + " fields, but the previous record has " +
                          std::to_string(*expected_) + " fields";
        record_.clear();
        fields_ = 0;
        throw Error(msg);
    }
    if (!expected_) expected_ = fields_;
    // An empty line would read back as no record at all.
    if (record_.empty()) record_ = "\"\"";
    record_.push_back('\n');
    sink_.write(record_);
    record_.clear();
    fields_ = 0;
}

}  // namespace tavrino::exporter
