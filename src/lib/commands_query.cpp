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
