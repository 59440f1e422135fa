// The SQL the core builds, per database kind: quoting, filters, sorting, table selects and
// counts. Only model types come in here, so the query engine, the exporter, the importer and the
// assistant can all build their statements from one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace tavrino::dialect {

enum class Kind { Postgres, MySql, Sqlite };

Kind kind_of(DatabaseType t) noexcept;
// "postgres", "mysql", "sqlite".
const char* name(Kind k) noexcept;
// The kind a dialect text names; any other text builds as SQLite does (double-quoted
// identifiers, literals with only their quotes doubled).
Kind from_name(std::string_view dialect) noexcept;

// MySQL identifiers in backticks, the others in double quotes, the quote character doubled inside.
std::string quote_identifier(std::string_view name, Kind k);
// A text literal: single quotes doubled; MySQL also doubles backslashes; a PostgreSQL text that
// holds a backslash is written E'...' with backslashes doubled, whatever the server's
// standard_conforming_strings says.
std::string quote_literal(std::string_view value, Kind k);
// A table's name as a statement writes it: schema-qualified on PostgreSQL when a schema is
// given; MySQL and SQLite name the table alone.
std::string table_name(std::string_view table, const std::optional<std::string>& schema, Kind k);

// "WHERE ..." joining the enabled filters with AND; "" when none is enabled.
std::string where_clause(const std::vector<FilterConfig>& filters, Kind k);
// "ORDER BY col ASC|DESC"; "" without a column. Any direction but "DESC" sorts ascending.
std::string order_clause(const std::optional<std::string>& sort_column,
                         const std::optional<std::string>& sort_direction, Kind k);

// "ORDER BY a ASC, b ASC" over every given column in its order; "" for none. A table's key
// ordered so gives its unsorted pages a fixed order.
std::string key_order_clause(const std::vector<std::string>& columns, Kind k);

struct Page {
    std::uint64_t limit = 0;
    std::uint64_t offset = 0;
};

// SELECT * FROM {table} {where} {order}[ LIMIT n OFFSET m]; from already built clauses and an
// already written table name.
std::string table_select(std::string_view table, std::string_view where, std::string_view order,
                         const std::optional<Page>& page);
// SELECT COUNT(*) FROM {table} {where};
std::string table_count(std::string_view table, std::string_view where);
std::string create_database(std::string_view db_name, Kind k);

// A statement's text ready to be extended or nested: trimmed, without its trailing semicolons,
// and ending in a new line when its last line holds a comment that would swallow what follows.
std::string statement_body(std::string_view sql);
// Whether the statement's top level (outside parentheses, literals, quoted names and comments)
// holds a clause a page cannot simply be appended to: LIMIT, OFFSET, FETCH, FOR, LOCK, INTO,
// PROCEDURE, or a second statement.
bool has_own_limit(std::string_view sql, Kind k);
// One page of a SELECT: exactly its rows with the page's LIMIT and OFFSET, its columns named as
// the statement names them. The page is appended to the statement; only a statement that has a
// limit of its own is nested in a derived table (its ORDER BY then stays: MariaDB drops an
// ORDER BY inside a derived table only when it has no LIMIT).
std::string page_query(std::string_view select_sql, Page page, Kind k);
// Counts a statement's rows through a named common table expression with `columns` column
// names of its own, so columns that repeat a name do not matter.
std::string count_with_column_names(std::string_view select_sql, std::size_t columns);

}  // namespace tavrino::dialect
