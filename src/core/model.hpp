// The domain types: connection profiles, filters, results, table structure and the payloads of
// the events. Plain values; their JSON readers and writers live in core/records.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/uuid.hpp"

namespace tavrino {

// catalog_statements turns this value into an array index, so the order here and the order of its
// entries must stay the same. A kind added in the middle would hand every later kind the wrong
// catalog statements.
enum class DatabaseType { Postgres, MySql, Sqlite };

struct ConnectionConfig {
    Uuid id;
    std::string name;
    DatabaseType db_type = DatabaseType::Postgres;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    std::optional<std::string> database;
    bool ssl_enabled = false;
    std::optional<std::string> ssl_mode;
    std::optional<std::string> ssl_ca_path;
    std::optional<std::string> ssl_cert_path;
    std::optional<std::string> ssl_key_path;
    bool ssh_enabled = false;
    std::optional<std::string> ssh_host;
    std::optional<std::uint16_t> ssh_port;
    std::optional<std::string> ssh_username;
    std::optional<std::string> ssh_auth_method;
    std::optional<std::string> ssh_password;
    std::optional<std::string> ssh_private_key_path;
    std::optional<std::string> environment;
    std::optional<std::string> color_tag;
};

struct FilterConfig {
    std::string id;
    std::string column;
    std::string op;  // the JSON field `operator`
    std::string value;
    // A filter starts switched off, and where_clause joins only the enabled ones, so a filter left
    // at this default adds no condition.
    bool enabled = false;
};

// One cell of a result: null, a boolean, an exact integer, a floating-point number or a text.
using Cell = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string>;
using Row = std::vector<Cell>;

// Cells have no names of their own: cell i of a row belongs to columns[i]. column_named relies on
// this when it looks a name up once and then uses the index for every row.
struct QueryResult {
    std::vector<std::string> columns;
    std::vector<Row> rows;
    std::uint64_t affected_rows = 0;
    std::uint64_t execution_time_ms = 0;
    // Empty means that no count was given, which differs from a count of 0.
    std::optional<std::uint64_t> total_count;
    std::optional<std::uint32_t> page;
    std::optional<std::uint32_t> page_size;
};

struct TableColumnStructure {
    std::string name;
    std::string data_type;
    bool is_nullable = false;
    std::optional<std::string> default_value;
    // A flag for each column, without its place in the key. A SQLite key over two columns reports
    // pk 1 and 2, and both pass the test pk > 0.
    bool is_primary_key = false;
    // read_column does not fill this, so the columns it builds for the assistant have no comment.
    std::optional<std::string> comment;
};

struct TableIndexStructure {
    std::string name;
    std::vector<std::string> columns;
    bool is_unique = false;
    std::string index_type;
};

struct TableConstraintStructure {
    std::string name;
    std::string constraint_type;
    std::string definition;
};

struct TableStructure {
    std::vector<TableColumnStructure> columns;
    std::vector<TableIndexStructure> indexes;
    std::vector<TableConstraintStructure> constraints;
};

// A table or view as the assistant sees it (the query engine reads it from the catalog).
struct AiSchemaTable {
    std::string name;
    // Set for PostgreSQL and MySQL, empty for SQLite, whose table list has only a name and a type.
    std::optional<std::string> schema;
    bool is_view = false;
    std::vector<TableColumnStructure> columns;
};

struct TableMetadata {
    std::optional<std::string> total_size;
    std::optional<std::string> data_size;
    std::optional<std::string> index_size;
    std::optional<std::string> comment;
};

enum class SidebarItemType { Table, View, Function, Procedure };

// The three fields need not be unique together: overloaded PostgreSQL functions share name, type
// and schema and give equal items.
struct SidebarItem {
    std::string name;
    SidebarItemType item_type = SidebarItemType::Table;
    // For MySQL this is the name of the current database, since the listings select on DATABASE();
    // for SQLite it stays empty.
    std::optional<std::string> schema;
};

struct StreamingMetadata {
    Uuid query_id;
    std::vector<std::string> columns;
};

// Rows come without column names; the StreamingMetadata with the same query_id holds them, in cell
// order.
struct StreamingBatch {
    Uuid query_id;
    std::vector<Row> rows;
};

struct StreamingComplete {
    Uuid query_id;
    std::uint64_t execution_time_ms = 0;
    std::uint64_t total_rows = 0;
    std::uint64_t affected_rows = 0;
};

struct QueryErrorPayload {
    std::string error;
    Uuid query_id;
};

struct ImportProgress {
    std::string import_id;
    std::uint64_t rows_processed = 0;
    std::optional<std::uint64_t> total_rows;
    std::optional<float> percentage;
    std::string status;
    std::optional<std::string> error;
};

const char* to_string(SidebarItemType t) noexcept;

}  // namespace tavrino
