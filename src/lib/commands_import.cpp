// The import commands: the CSV preview answers directly; the two imports start a background
// task and answer null.
#include "importer/csv_importer.hpp"
#include "importer/import_records.hpp"
#include "lib/commands.hpp"

namespace tavrino::commands {

std::string preview_csv(CommandContext&, Args& a) {
    std::string file_path = a.text("filePath");
    std::string delimiter = a.required("delimiter", &read_character);
    bool has_header = a.boolean("hasHeader");
    std::uint32_t skip_rows = a.u32("skipRows");
    auto records = tavrino::preview_csv(file_path, delimiter, has_header, skip_rows);
    JsonWriter w;
    w.begin_array();
    for (const auto& r : records) write_text_list(w, r);
    w.end_array();
    return w.take();
}

std::string import_csv(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text("importId");
    a.required("options", &read_csv_import_options);
    not_available_yet(a);
}

std::string import_sql_dump(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text("importId");
    a.required("options", &read_sql_import_options);
    not_available_yet(a);
}

}  // namespace tavrino::commands
