// Table pages and counts. Every value is written as a quoted literal by the dialect module, never
// bound: the statement is plain text.
#include <chrono>
#include <string>

#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"
#include "core/dialect/dialect.hpp"

namespace tavrino {

QueryResult QueryEngine::get_table_data(const ConnectionManager& cm, const Uuid& connection_id,
                                        const std::string& table_name, std::uint32_t limit, std::uint32_t offset,
                                        const std::vector<FilterConfig>& filters,
                                        const std::optional<std::string>& sort_column,
                                        const std::optional<std::string>& sort_direction,
                                        const std::optional<std::string>& schema) {
    const PoolHandle pool = cm.find_pool(connection_id);
    const dialect::Kind k = dialect::kind_of(pool.kind);
    const std::string sql = dialect::table_select(
        dialect::table_name(table_name, schema, k), dialect::where_clause(filters, k),
        dialect::order_clause(sort_column, sort_direction, k), dialect::Page{limit, offset});
    // Sent as one prepared statement, never as a script: even a value that slipped past the
    // quoting could not start a second statement. The result has the shape of an unpaged query.
    const auto start = std::chrono::steady_clock::now();
    QueryResult r = run_statement(pool, sql);
    if (r.columns.empty()) r.columns = prepared_column_names(pool, sql);
    r.total_count.reset();
    r.page.reset();
    r.page_size.reset();
    r.execution_time_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return r;
}

std::uint64_t QueryEngine::get_table_count(const ConnectionManager& cm, const Uuid& connection_id,
                                           const std::string& table_name, const std::vector<FilterConfig>& filters,
                                           const std::optional<std::string>& schema) {
    const PoolHandle pool = cm.find_pool(connection_id);
    const dialect::Kind k = dialect::kind_of(pool.kind);
    QueryResult r = run_statement(
        pool, dialect::table_count(dialect::table_name(table_name, schema, k), dialect::where_clause(filters, k)));
    if (r.rows.empty()) throw Error("The count query returned no row");
    return static_cast<std::uint64_t>(cell_i64(r.rows.front(), 0, "count"));
}

}  // namespace tavrino
