// The dialect-named faces of the SQL builders: each names its dialect by text and builds with
// the dialect module.
#include "core/dialect/dialect.hpp"
#include "core/query_engine/query_engine.hpp"

namespace tavrino {

// Every call translates the dialect text anew with from_name and returns only SQL text, keeping no
// state and running nothing. The where and order clauses are built first and then handed to the
// page and count builders, so one statement's calls must all name the same dialect.
std::string quote_identifier(std::string_view name, std::string_view d) {
    return dialect::quote_identifier(name, dialect::from_name(d));
}

std::string quote_literal(std::string_view value, std::string_view d) {
    return dialect::quote_literal(value, dialect::from_name(d));
}

std::string QueryEngine::build_where_clause(const std::vector<FilterConfig>& filters, std::string_view d) {
    return dialect::where_clause(filters, dialect::from_name(d));
}

std::string QueryEngine::build_order_clause(const std::optional<std::string>& sort_column,
                                            const std::optional<std::string>& sort_direction, std::string_view d) {
    return dialect::order_clause(sort_column, sort_direction, dialect::from_name(d));
}

// The table name is quoted here, so pass it bare; the clauses go on unchanged. Page is filled by
// position, and swapped numbers would still compile: limit 50 with offset 100 means rows 101 to
// 150.
std::string table_page_sql(std::string_view table_name, std::string_view where_clause,
                           std::string_view order_clause, std::uint32_t limit, std::uint32_t offset,
                           std::string_view d) {
    return dialect::table_select(dialect::quote_identifier(table_name, dialect::from_name(d)), where_clause,
                                 order_clause, dialect::Page{limit, offset});
}

std::string table_count_sql(std::string_view table_name, std::string_view where_clause, std::string_view d) {
    return dialect::table_count(dialect::quote_identifier(table_name, dialect::from_name(d)), where_clause);
}

// Unlike QueryEngine::create_database, this does not refuse SQLite itself.
std::string create_database_sql(std::string_view db_name, std::string_view d) {
    return dialect::create_database(db_name, dialect::from_name(d));
}

}  // namespace tavrino
