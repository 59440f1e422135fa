#include "lib/commands.hpp"

namespace tavrino::commands {

std::string get_table_data(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text("tableName");
    a.u32("limit");
    a.u32("offset");
    a.opt_filters("filters");
    a.opt_text("sortColumn");
    a.opt_text("sortDirection");
    not_available_yet(a);
}

std::string get_table_count(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text("tableName");
    a.opt_filters("filters");
    not_available_yet(a);
}

std::string execute_mutations(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text_list("statements");
    not_available_yet(a);
}

std::string create_database(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text("dbName");
    not_available_yet(a);
}

}  // namespace tavrino::commands
