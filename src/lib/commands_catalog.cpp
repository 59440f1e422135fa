/*
 * Answers the page's catalog questions: each handler reads its arguments, asks QueryEngine through
 * the shared connection manager and turns the result into JSON text. Nothing is caught here, so a
 * bad argument or a failed query leaves as an exception and becomes the call's error answer. The
 * sidebar listing also drops the assistant's cached schema for that connection.
 */
#include "core/query_engine/query_engine.hpp"
#include "lib/commands.hpp"

namespace tavrino::commands {

std::string get_databases(CommandContext& ctx, Args& a) {
    Uuid id = a.uuid("connectionId");
    JsonWriter w;
    write_text_list(w, QueryEngine::get_databases(*ctx.state->connection_manager, id));
    return w.take();
}

std::string get_tables(CommandContext& ctx, Args& a) {
    Uuid id = a.uuid("connectionId");
    JsonWriter w;
    write_text_list(w, QueryEngine::get_tables(*ctx.state->connection_manager, id));
    return w.take();
}

std::string get_sidebar_items(CommandContext& ctx, Args& a) {
    Uuid id = a.uuid("connectionId");
    // Read before the cache is dropped: if this throws, the cached schema stays as it was.
    std::vector<SidebarItem> items = QueryEngine::get_sidebar_items(*ctx.state->connection_manager, id);
    // The assistant reads the schema afresh after the user has seen it change.
    invalidate_ai_schema_cache(*ctx.state, id);
    return to_json(items);
}

std::string get_table_structure(CommandContext& ctx, Args& a) {
    Uuid id = a.uuid("connectionId");
    std::string table = a.text("tableName");
    // A missing or null schema arrives as nullopt and is passed on in that form.
    std::optional<std::string> schema = a.opt_text("schema");
    return to_json(QueryEngine::get_table_structure(*ctx.state->connection_manager, id, table, schema));
}

std::string get_table_metadata(CommandContext& ctx, Args& a) {
    Uuid id = a.uuid("connectionId");
    std::string table = a.text("tableName");
    std::optional<std::string> schema = a.opt_text("schema");
    return to_json(QueryEngine::get_table_metadata(*ctx.state->connection_manager, id, table, schema));
}

}  // namespace tavrino::commands
