// Table pages and counts. Every value is written as a quoted literal by the dialect module, never
// bound: the statement is plain text.
#include <chrono>
#include <string>

#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"
#include "core/dialect/dialect.hpp"

namespace tavrino {

namespace {

// The primary key's columns in key order. A name that is no table (or a view) gives none; the
// page's own statement then reports a missing table with the database's text.
constexpr const char* kPgKeySql =
    "SELECT a.attname FROM pg_catalog.pg_index i JOIN pg_catalog.pg_attribute a "
    "ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey) "
    "WHERE i.indrelid = to_regclass($1) AND i.indisprimary "
    "ORDER BY array_position(i.indkey::int2[], a.attnum);";
constexpr const char* kMyKeySql =
    "SELECT COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = DATABASE() "
    "AND TABLE_NAME = ? AND CONSTRAINT_NAME = 'PRIMARY' ORDER BY ORDINAL_POSITION;";
constexpr const char* kSqliteKeySql = "SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk;";

std::vector<std::string> key_columns(const PoolHandle& pool, const std::string& table, const std::string& written,
                                     dialect::Kind k) {
    // PostgreSQL resolves the name as the page's statement writes it (schema and search path
    // alike); the others look the bare name up in the current database.
    const char* sql = k == dialect::Kind::Postgres ? kPgKeySql : k == dialect::Kind::MySql ? kMyKeySql : kSqliteKeySql;
    std::vector<std::optional<std::string>> params{k == dialect::Kind::Postgres ? written : table};
    std::vector<std::string> out;
    for (const auto& row : run_statement(pool, sql, params).rows) out.push_back(cell_text(row, 0, "key column"));
    return out;
}

}  // namespace

QueryResult QueryEngine::get_table_data(const ConnectionManager& cm, const Uuid& connection_id,
                                        const std::string& table_name, std::uint32_t limit, std::uint32_t offset,
                                        const std::vector<FilterConfig>& filters,
                                        const std::optional<std::string>& sort_column,
                                        const std::optional<std::string>& sort_direction,
                                        const std::optional<std::string>& schema) {
    const PoolHandle pool = cm.find_pool(connection_id);
    const dialect::Kind k = dialect::kind_of(pool.kind);
    const std::string table = dialect::table_name(table_name, schema, k);
    // Without a sort column the page is ordered by the primary key: LIMIT and OFFSET over rows in
    // no order can skip or repeat rows, and an edited row would move.
    const std::string order = sort_column ? dialect::order_clause(sort_column, sort_direction, k)
                                          : dialect::key_order_clause(key_columns(pool, table_name, table, k), k);
    const std::string sql =
        dialect::table_select(table, dialect::where_clause(filters, k), order, dialect::Page{limit, offset});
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
