// The records that cross the command bridge: what the core reads from command arguments and
// what it writes as results and event payloads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/json_writer.hpp"
#include "core/uuid.hpp"

namespace tavrino {

// A reader's refusal; its message follows the four templates (invalid type, invalid value,
// invalid length, unknown variant).
class ReadError : public Error {
public:
    using Error::Error;
};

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
    bool enabled = false;
};

// One cell of a result: null, a boolean, an exact integer, a floating-point number or a text.
using Cell = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string>;
using Row = std::vector<Cell>;

struct QueryResult {
    std::vector<std::string> columns;
    std::vector<Row> rows;
    std::uint64_t affected_rows = 0;
    std::uint64_t execution_time_ms = 0;
    std::optional<std::uint64_t> total_count;
    std::optional<std::uint32_t> page;
    std::optional<std::uint32_t> page_size;
};

struct TableColumnStructure {
    std::string name;
    std::string data_type;
    bool is_nullable = false;
    std::optional<std::string> default_value;
    bool is_primary_key = false;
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

struct TableMetadata {
    std::optional<std::string> total_size;
    std::optional<std::string> data_size;
    std::optional<std::string> index_size;
    std::optional<std::string> comment;
};

enum class SidebarItemType { Table, View, Function, Procedure };

struct SidebarItem {
    std::string name;
    SidebarItemType item_type = SidebarItemType::Table;
    std::optional<std::string> schema;
};

struct StreamingMetadata {
    Uuid query_id;
    std::vector<std::string> columns;
};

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

// ---- readers (throw ReadError) ----

// How a reader describes a value it found: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const nlohmann::json& v);
[[noreturn]] void fail_invalid_type(const nlohmann::json& found, std::string_view expected);
[[noreturn]] void fail_invalid_value(const nlohmann::json& found, std::string_view expected);

std::string read_text(const nlohmann::json& v);
bool read_bool(const nlohmann::json& v);
std::uint16_t read_u16(const nlohmann::json& v);
std::uint32_t read_u32(const nlohmann::json& v);
std::uint64_t read_u64(const nlohmann::json& v);
Uuid read_uuid(const nlohmann::json& v);
DatabaseType read_database_type(const nlohmann::json& v);
ConnectionConfig read_connection_config(const nlohmann::json& v);
FilterConfig read_filter_config(const nlohmann::json& v);
std::vector<FilterConfig> read_filter_list(const nlohmann::json& v);
std::vector<std::string> read_text_list(const nlohmann::json& v);

// ---- writers ----

void write_cell(JsonWriter& w, const Cell& c);
void write_row(JsonWriter& w, const Row& r);
void write_text_list(JsonWriter& w, const std::vector<std::string>& v);
void write(JsonWriter& w, const QueryResult& r);
void write(JsonWriter& w, const TableColumnStructure& r);
void write(JsonWriter& w, const TableIndexStructure& r);
void write(JsonWriter& w, const TableConstraintStructure& r);
void write(JsonWriter& w, const TableStructure& r);
void write(JsonWriter& w, const TableMetadata& r);
void write(JsonWriter& w, const SidebarItem& r);
void write(JsonWriter& w, const std::vector<SidebarItem>& v);
void write(JsonWriter& w, const StreamingMetadata& r);
void write(JsonWriter& w, const StreamingBatch& r);
void write(JsonWriter& w, const StreamingComplete& r);
void write(JsonWriter& w, const QueryErrorPayload& r);
void write(JsonWriter& w, const ImportProgress& r);

const char* to_string(SidebarItemType t) noexcept;

// Writes a parsed JSON value (object keys in the order the value holds them).
void write_json(JsonWriter& w, const nlohmann::json& v);

// The record as compact JSON text.
template <class T>
std::string to_json(const T& record) {
    JsonWriter w;
    write(w, record);
    return w.take();
}

}  // namespace tavrino
