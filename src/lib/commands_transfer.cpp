#include "lib/commands.hpp"

namespace tavrino::commands {

std::string export_data(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text("exportId");
    a.value("options");
    not_available_yet(a);
}

std::string export_table_data(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text("tableName");
    a.opt_filters("filters");
    a.opt_text("sortColumn");
    a.opt_text("sortDirection");
    a.text("format");
    a.text("filePath");
    not_available_yet(a);
}

std::string text_to_sql(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text("prompt");
    not_available_yet(a);
}

}  // namespace tavrino::commands
