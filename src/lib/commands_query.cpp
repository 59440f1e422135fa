#include "lib/commands.hpp"

namespace tavrino::commands {

std::string execute_query(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.text("sql");
    a.opt_u32("page");
    a.opt_u32("pageSize");
    not_available_yet(a);
}

std::string execute_query_streaming(CommandContext&, Args& a) {
    a.uuid("connectionId");
    a.uuid("queryId");
    a.text("sql");
    not_available_yet(a);
}

std::string cancel_query(CommandContext& ctx, Args& a) {
    Uuid query_id = a.uuid("queryId");
    if (auto token = ctx.state->running_queries->take(query_id)) token->cancel();
    return "null";
}

}  // namespace tavrino::commands
