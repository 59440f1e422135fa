// The JSON side of the records that cross the command bridge: what the core reads from command
// arguments and what it writes as results and event payloads. Each record's reader and writer
// come from one list of its fields (records.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"
#include "core/model.hpp"
#include "util/json_writer.hpp"

namespace tavrino {

// A reader's refusal; its message follows the four templates (invalid type, invalid value,
// invalid length, unknown variant).
class ReadError : public Error {
public:
    using Error::Error;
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

// The record as compact JSON text.
template <class T>
std::string to_json(const T& record) {
    JsonWriter w;
    write(w, record);
    return w.take();
}

}  // namespace tavrino
