// Table pages and counts, and the WHERE / ORDER BY builders they share with the one-table export.
// Every value is written as a quoted literal, never bound: the statement is plain text.
#include <chrono>
#include <string>

#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"
#include "core/query_engine/sql_text.hpp"

namespace tavrino {

namespace {

// "a, b,c" -> 'a', 'b', 'c'; the white space around an item is any Unicode white space (a
// no-break space pasted from a document included).
std::string in_list(std::string_view value, std::string_view dialect) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = value.find(',', start);
        std::string_view item = value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
        if (start != 0) out += ", ";
        out += quote_literal(trim_unicode(item), dialect);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string condition(const FilterConfig& f, std::string_view dialect) {
    const std::string c = quote_identifier(f.column, dialect);
    const std::string& v = f.value;
    const std::string& op = f.op;
    auto compare = [&](const char* sym) { return c + " " + sym + " " + quote_literal(v, dialect); };
    auto like = [&](const char* kw, std::string pattern) { return c + " " + kw + " " + quote_literal(pattern, dialect); };

    if (op == "=" || op == "!=" || op == ">" || op == "<" || op == ">=" || op == "<=") return compare(op.c_str());
    if (op == "LIKE" || op == "Contains") return like("LIKE", "%" + v + "%");
    if (op == "Starts With") return like("LIKE", v + "%");
    if (op == "Ends With") return like("LIKE", "%" + v);
    // Offered as "contains (case-insensitive)": it matches anywhere, like its label says.
    if (op == "ILIKE") return like(dialect == "postgres" ? "ILIKE" : "LIKE", "%" + v + "%");
    if (op == "IN") return c + " IN (" + in_list(v, dialect) + ")";
    if (op == "IS NULL") return c + " IS NULL";
    if (op == "IS NOT NULL") return c + " IS NOT NULL";
    return compare("=");
}

}  // namespace

std::string QueryEngine::build_where_clause(const std::vector<FilterConfig>& filters, std::string_view dialect) {
    std::string joined;
    for (const auto& f : filters) {
        if (!f.enabled) continue;
        if (!joined.empty()) joined += " AND ";
        joined += condition(f, dialect);
    }
    if (joined.empty()) return {};
    return "WHERE " + joined;
}

std::string QueryEngine::build_order_clause(const std::optional<std::string>& sort_column,
                                            const std::optional<std::string>& sort_direction,
                                            std::string_view dialect) {
    if (!sort_column) return {};
    const char* dir = sort_direction && *sort_direction == "DESC" ? "DESC" : "ASC";
    return "ORDER BY " + quote_identifier(*sort_column, dialect) + " " + dir;
}

std::string table_page_sql(std::string_view table_name, std::string_view where_clause,
                           std::string_view order_clause, std::uint32_t limit, std::uint32_t offset,
                           std::string_view dialect) {
    std::string sql = "SELECT * FROM ";
    sql += quote_identifier(table_name, dialect);
    sql += ' ';
    sql += where_clause;
    sql += ' ';
    sql += order_clause;
    sql += " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset) + ";";
    return sql;
}

std::string table_count_sql(std::string_view table_name, std::string_view where_clause, std::string_view dialect) {
    std::string sql = "SELECT COUNT(*) FROM ";
    sql += quote_identifier(table_name, dialect);
    sql += ' ';
    sql += where_clause;
    sql += ';';
    return sql;
}

QueryResult QueryEngine::get_table_data(const ConnectionManager& cm, const Uuid& connection_id,
                                        const std::string& table_name, std::uint32_t limit, std::uint32_t offset,
                                        const std::vector<FilterConfig>& filters,
                                        const std::optional<std::string>& sort_column,
                                        const std::optional<std::string>& sort_direction) {
    const PoolHandle pool = cm.find_pool(connection_id);
    const char* dialect = dialect_name(pool.kind);
    const std::string sql = table_page_sql(table_name, build_where_clause(filters, dialect),
                                           build_order_clause(sort_column, sort_direction, dialect), limit, offset,
                                           dialect);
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
                                           const std::string& table_name, const std::vector<FilterConfig>& filters) {
    const PoolHandle pool = cm.find_pool(connection_id);
    const char* dialect = dialect_name(pool.kind);
    QueryResult r = run_statement(pool, table_count_sql(table_name, build_where_clause(filters, dialect), dialect));
    if (r.rows.empty()) throw Error("The count query returned no row");
    return static_cast<std::uint64_t>(cell_i64(r.rows.front(), 0, "count"));
}

}  // namespace tavrino
