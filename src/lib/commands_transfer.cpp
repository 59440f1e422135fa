/*
 * Reads the arguments of three import commands in order, discards the values and then calls
 * not_available_yet, so a missing or malformed argument is reported ahead of that call.
 */
#include "lib/commands.hpp"

namespace tavrino::commands {

std::string preview_csv(CommandContext&, Args& a) {
    a.text("filePath");
    a.text("delimiter");
    a.boolean("hasHeader");
    a.u32("skipRows");
    not_available_yet(a);
}

std::string import_csv(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text("importId");
    a.value("options");
    not_available_yet(a);
}

std::string import_sql_dump(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text("importId");
    a.value("options");
    not_available_yet(a);
}

}  // namespace tavrino::commands
