#include "lib/commands.hpp"

namespace tavrino::commands {

std::string get_databases(CommandContext&, Args& a) {
    a.uuid("connectionId");
    not_available_yet(a);
}

std::string get_tables(CommandContext&, Args& a) {
    a.uuid("connectionId");
    not_available_yet(a);
}

std::string get_sidebar_items(CommandContext&, Args& a) {
    a.uuid("connectionId");
    not_available_yet(a);
}

std::string get_table_structure(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text("tableName");
    not_available_yet(a);
}

std::string get_table_metadata(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text("tableName");
    not_available_yet(a);
}

}  // namespace tavrino::commands
