/*
 * Serves the table view and changes data: pages of rows, row counts, batches of statements and new
 * databases. The handlers pass their arguments to QueryEngine on the shared connection manager and
 * return JSON text. After a batch has run, the assistant's cached schema for the connection is
 * dropped as well.
 */
#include "core/query_engine/query_engine.hpp"
#include "lib/commands.hpp"

namespace tavrino::commands {

std::string get_table_data(CommandContext& ctx, Args& a) {
    Uuid id = a.uuid("connectionId");
    std::string table = a.text("tableName");
    // Both bounds of the page are required u32 values: a missing one ends the command before a
    // query runs.
    std::uint32_t limit = a.u32("limit");
    std::uint32_t offset = a.u32("offset");
    // Missing or null filters become an empty list, which is what the engine gets for an
    // unfiltered view.
    std::vector<FilterConfig> filters = a.opt_filters("filters").value_or(std::vector<FilterConfig>{});
    std::optional<std::string> sort_column = a.opt_text("sortColumn");
    std::optional<std::string> sort_direction = a.opt_text("sortDirection");
    std::optional<std::string> schema = a.opt_text("schema");
    return to_json(QueryEngine::get_table_data(*ctx.state->connection_manager, id, table, limit, offset, filters,
                                               sort_column, sort_direction, schema));
}

std::string get_table_count(CommandContext& ctx, Args& a) {
    Uuid id = a.uuid("connectionId");
    std::string table = a.text("tableName");
    std::vector<FilterConfig> filters = a.opt_filters("filters").value_or(std::vector<FilterConfig>{});
    std::optional<std::string> schema = a.opt_text("schema");
    JsonWriter w;
    w.u64(QueryEngine::get_table_count(*ctx.state->connection_manager, id, table, filters, schema));
    return w.take();
}

std::string execute_mutations(CommandContext& ctx, Args& a) {
    Uuid id = a.uuid("connectionId");
    std::vector<std::string> statements = a.text_list("statements");
    // Runs before the cache is dropped; the other way round, a schema read in between could put
    // the old tables back in the cache.
    std::uint64_t total = QueryEngine::execute_mutations(*ctx.state->connection_manager, id, statements);
    // Statements may have changed tables or columns: the assistant's cached schema is stale.
    invalidate_ai_schema_cache(*ctx.state, id);
    JsonWriter w;
    w.u64(total);
    return w.take();
}

std::string create_database(CommandContext& ctx, Args& a) {
    Uuid id = a.uuid("connectionId");
    std::string name = a.text("dbName");
    QueryEngine::create_database(*ctx.state->connection_manager, id, name);
    return "null";
}

}  // namespace tavrino::commands
