#include "lib/commands.hpp"

namespace tavrino::commands {

std::string connect(CommandContext&, Args& a) {
    a.config("config");
    a.opt_text("password");
    not_available_yet(a);
}

std::string test_connection(CommandContext&, Args& a) {
    a.config("config");
    a.opt_text("password");
    not_available_yet(a);
}

std::string switch_database(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text("dbName");
    not_available_yet(a);
}

}  // namespace tavrino::commands
