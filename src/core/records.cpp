#include "core/records.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

namespace tavrino {

using nlohmann::json;

namespace {

std::string float_text(double d) {
    JsonWriter w;
    w.f64(d);
    std::string s = w.take();
    if (s == "null") {
        if (std::isnan(d)) return "NaN";
        return d > 0 ? "inf" : "-inf";
    }
    return s;
}

std::string quoted_debug(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out.push_back(c);
        }
    }
    out += "\"";
    return out;
}

// One field of a record: its name, whether it is required, and how to read its value.
struct Field {
    const char* name;
    bool required;
    std::function<void(const json&)> read;  // called with a non-null value, or null for optional
};

template <class T>
std::function<void(const json&)> set_required(T& dst, T (*reader)(const json&)) {
    return [&dst, reader](const json& v) { dst = reader(v); };
}

template <class T>
std::function<void(const json&)> set_optional(std::optional<T>& dst, T (*reader)(const json&)) {
    return [&dst, reader](const json& v) {
        if (v.is_null()) {
            dst.reset();
        } else {
            dst = reader(v);
        }
    };
}

// Reads a record from an object (keys in byte order, unknown keys skipped, missing required
// fields reported in field order) or from an array in field order.
void read_record(const json& v, const std::string& struct_name, std::vector<Field>& fields) {
    if (v.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string& k = it.key();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (k == fields[i].name) {
                    fields[i].read(it.value());
                    seen[i] = true;
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].required) {
                throw ReadError(std::string("missing field `") + fields[i].name + "`");
            }
        }
        return;
    }
    if (v.is_array()) {
        std::size_t n = v.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= n) {
                throw ReadError("invalid length " + std::to_string(n) + ", expected struct " +
                                struct_name + " with " + std::to_string(fields.size()) + " elements");
            }
            fields[i].read(v[i]);
        }
        if (n > fields.size()) {
            throw ReadError("invalid length " + std::to_string(n) + ", expected fewer elements in array");
        }
        return;
    }
    fail_invalid_type(v, "struct " + struct_name);
}

}  // namespace

std::string describe_found(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case json::value_t::string: return "string " + quoted_debug(v.get_ref<const std::string&>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

void fail_invalid_type(const json& found, std::string_view expected) {
    throw ReadError("invalid type: " + describe_found(found) + ", expected " + std::string(expected));
}

void fail_invalid_value(const json& found, std::string_view expected) {
    throw ReadError("invalid value: " + describe_found(found) + ", expected " + std::string(expected));
}

std::string read_text(const json& v) {
    if (!v.is_string()) fail_invalid_type(v, "a string");
    return v.get<std::string>();
}

bool read_bool(const json& v) {
    if (!v.is_boolean()) fail_invalid_type(v, "a boolean");
    return v.get<bool>();
}

namespace {
template <class T>
T read_unsigned(const json& v, const char* expected) {
    if (v.is_number_unsigned()) {
        std::uint64_t x = v.get<std::uint64_t>();
        if (x > std::numeric_limits<T>::max()) fail_invalid_value(v, expected);
        return static_cast<T>(x);
    }
    if (v.is_number_integer()) {
        std::int64_t x = v.get<std::int64_t>();
        if (x < 0 || static_cast<std::uint64_t>(x) > std::numeric_limits<T>::max()) fail_invalid_value(v, expected);
        return static_cast<T>(x);
    }
    fail_invalid_type(v, expected);
}
}  // namespace

std::uint16_t read_u16(const json& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
std::uint32_t read_u32(const json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
std::uint64_t read_u64(const json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

Uuid read_uuid(const json& v) {
    if (!v.is_string()) fail_invalid_type(v, "a UUID string");
    try {
        return Uuid::parse(v.get_ref<const std::string&>());
    } catch (const Error& e) {
        throw ReadError(e.what());
    }
}

DatabaseType read_database_type(const json& v) {
    std::string name;
    if (v.is_string()) {
        name = v.get<std::string>();
    } else if (v.is_object()) {
        if (v.size() != 1) fail_invalid_value(v, "map with a single key");
        name = v.begin().key();
        if (!v.begin().value().is_null()) fail_invalid_type(v.begin().value(), "unit");
    } else {
        fail_invalid_type(v, "string or map");
    }
    if (name == "Postgres") return DatabaseType::Postgres;
    if (name == "MySql") return DatabaseType::MySql;
    if (name == "Sqlite") return DatabaseType::Sqlite;
    throw ReadError("unknown variant `" + name + "`, expected one of `Postgres`, `MySql`, `Sqlite`");
}

ConnectionConfig read_connection_config(const json& v) {
    ConnectionConfig c;
    std::vector<Field> f = {
        {"id", true, set_required(c.id, &read_uuid)},
        {"name", true, set_required(c.name, &read_text)},
        {"db_type", true, set_required(c.db_type, &read_database_type)},
        {"host", false, set_optional(c.host, &read_text)},
        {"port", false, set_optional(c.port, &read_u16)},
        {"username", false, set_optional(c.username, &read_text)},
        {"database", false, set_optional(c.database, &read_text)},
        {"ssl_enabled", true, set_required(c.ssl_enabled, &read_bool)},
        {"ssl_mode", false, set_optional(c.ssl_mode, &read_text)},
        {"ssl_ca_path", false, set_optional(c.ssl_ca_path, &read_text)},
        {"ssl_cert_path", false, set_optional(c.ssl_cert_path, &read_text)},
        {"ssl_key_path", false, set_optional(c.ssl_key_path, &read_text)},
        {"ssh_enabled", true, set_required(c.ssh_enabled, &read_bool)},
        {"ssh_host", false, set_optional(c.ssh_host, &read_text)},
        {"ssh_port", false, set_optional(c.ssh_port, &read_u16)},
        {"ssh_username", false, set_optional(c.ssh_username, &read_text)},
        {"ssh_auth_method", false, set_optional(c.ssh_auth_method, &read_text)},
        {"ssh_password", false, set_optional(c.ssh_password, &read_text)},
        {"ssh_private_key_path", false, set_optional(c.ssh_private_key_path, &read_text)},
        {"environment", false, set_optional(c.environment, &read_text)},
        {"color_tag", false, set_optional(c.color_tag, &read_text)},
    };
    read_record(v, "ConnectionConfig", f);
    return c;
}

FilterConfig read_filter_config(const json& v) {
    FilterConfig c;
    std::vector<Field> f = {
        {"id", true, set_required(c.id, &read_text)},
        {"column", true, set_required(c.column, &read_text)},
        {"operator", true, set_required(c.op, &read_text)},
        {"value", true, set_required(c.value, &read_text)},
        {"enabled", true, set_required(c.enabled, &read_bool)},
    };
    read_record(v, "FilterConfig", f);
    return c;
}

std::vector<FilterConfig> read_filter_list(const json& v) {
    if (!v.is_array()) fail_invalid_type(v, "a sequence");
    std::vector<FilterConfig> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(read_filter_config(e));
    return out;
}

std::vector<std::string> read_text_list(const json& v) {
    if (!v.is_array()) fail_invalid_type(v, "a sequence");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(read_text(e));
    return out;
}

// ---- writers ----

namespace {
void opt_text(JsonWriter& w, const std::optional<std::string>& s) {
    if (s) {
        w.string(*s);
    } else {
        w.null();
    }
}
template <class T>
void opt_u(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
        w.u64(*v);
    } else {
        w.null();
    }
}
}  // namespace

void write_cell(JsonWriter& w, const Cell& c) {
    switch (c.index()) {
        case 0: w.null(); break;
        case 1: w.boolean(std::get<bool>(c)); break;
        case 2: w.i64(std::get<std::int64_t>(c)); break;
        case 3: w.u64(std::get<std::uint64_t>(c)); break;
        case 4: w.f64(std::get<double>(c)); break;
        default: w.string(std::get<std::string>(c)); break;
    }
}

void write_row(JsonWriter& w, const Row& r) {
    w.begin_array();
    for (const auto& c : r) write_cell(w, c);
    w.end_array();
}

void write_text_list(JsonWriter& w, const std::vector<std::string>& v) {
    w.begin_array();
    for (const auto& s : v) w.string(s);
    w.end_array();
}

void write(JsonWriter& w, const QueryResult& r) {
    w.begin_object();
    w.key("columns");
    write_text_list(w, r.columns);
    w.key("rows").begin_array();
    for (const auto& row : r.rows) write_row(w, row);
    w.end_array();
    w.key("affected_rows").u64(r.affected_rows);
    w.key("execution_time_ms").u64(r.execution_time_ms);
    w.key("total_count");
    opt_u(w, r.total_count);
    w.key("page");
    opt_u(w, r.page);
    w.key("page_size");
    opt_u(w, r.page_size);
    w.end_object();
}

void write(JsonWriter& w, const TableColumnStructure& r) {
    w.begin_object();
    w.key("name").string(r.name);
    w.key("data_type").string(r.data_type);
    w.key("is_nullable").boolean(r.is_nullable);
    w.key("default_value");
    opt_text(w, r.default_value);
    w.key("is_primary_key").boolean(r.is_primary_key);
    w.key("comment");
    opt_text(w, r.comment);
    w.end_object();
}

void write(JsonWriter& w, const TableIndexStructure& r) {
    w.begin_object();
    w.key("name").string(r.name);
    w.key("columns");
    write_text_list(w, r.columns);
    w.key("is_unique").boolean(r.is_unique);
    w.key("index_type").string(r.index_type);
    w.end_object();
}

void write(JsonWriter& w, const TableConstraintStructure& r) {
    w.begin_object();
    w.key("name").string(r.name);
    w.key("constraint_type").string(r.constraint_type);
    w.key("definition").string(r.definition);
    w.end_object();
}

void write(JsonWriter& w, const TableStructure& r) {
    w.begin_object();
    w.key("columns").begin_array();
    for (const auto& c : r.columns) write(w, c);
    w.end_array();
    w.key("indexes").begin_array();
    for (const auto& c : r.indexes) write(w, c);
    w.end_array();
    w.key("constraints").begin_array();
    for (const auto& c : r.constraints) write(w, c);
    w.end_array();
    w.end_object();
}

void write(JsonWriter& w, const TableMetadata& r) {
    w.begin_object();
    w.key("total_size");
    opt_text(w, r.total_size);
    w.key("data_size");
    opt_text(w, r.data_size);
    w.key("index_size");
    opt_text(w, r.index_size);
    w.key("comment");
    opt_text(w, r.comment);
    w.end_object();
}

const char* to_string(SidebarItemType t) noexcept {
    switch (t) {
        case SidebarItemType::Table: return "Table";
        case SidebarItemType::View: return "View";
        case SidebarItemType::Function: return "Function";
        case SidebarItemType::Procedure: return "Procedure";
    }
    return "Table";
}

void write(JsonWriter& w, const SidebarItem& r) {
    w.begin_object();
    w.key("name").string(r.name);
    w.key("item_type").string(to_string(r.item_type));
    w.key("schema");
    opt_text(w, r.schema);
    w.end_object();
}

void write(JsonWriter& w, const std::vector<SidebarItem>& v) {
    w.begin_array();
    for (const auto& i : v) write(w, i);
    w.end_array();
}

void write(JsonWriter& w, const StreamingMetadata& r) {
    w.begin_object();
    w.key("query_id").string(r.query_id.to_string());
    w.key("columns");
    write_text_list(w, r.columns);
    w.end_object();
}

void write(JsonWriter& w, const StreamingBatch& r) {
    w.begin_object();
    w.key("query_id").string(r.query_id.to_string());
    w.key("rows").begin_array();
    for (const auto& row : r.rows) write_row(w, row);
    w.end_array();
    w.end_object();
}

void write(JsonWriter& w, const StreamingComplete& r) {
    w.begin_object();
    w.key("query_id").string(r.query_id.to_string());
    w.key("execution_time_ms").u64(r.execution_time_ms);
    w.key("total_rows").u64(r.total_rows);
    w.key("affected_rows").u64(r.affected_rows);
    w.end_object();
}

void write(JsonWriter& w, const QueryErrorPayload& r) {
    w.begin_object();
    w.key("error").string(r.error);
    w.key("query_id").string(r.query_id.to_string());
    w.end_object();
}

void write(JsonWriter& w, const ImportProgress& r) {
    w.begin_object();
    w.key("import_id").string(r.import_id);
    w.key("rows_processed").u64(r.rows_processed);
    w.key("total_rows");
    opt_u(w, r.total_rows);
    w.key("percentage");
    if (r.percentage) {
        w.f32(*r.percentage);  // not finite: null
    } else {
        w.null();
    }
    w.key("status").string(r.status);
    w.key("error");
    opt_text(w, r.error);
    w.end_object();
}

void write_json(JsonWriter& w, const json& v) {
    switch (v.type()) {
        case json::value_t::null: w.null(); break;
        case json::value_t::boolean: w.boolean(v.get<bool>()); break;
        case json::value_t::number_integer: w.i64(v.get<std::int64_t>()); break;
        case json::value_t::number_unsigned: w.u64(v.get<std::uint64_t>()); break;
        case json::value_t::number_float: w.f64(v.get<double>()); break;
        case json::value_t::string: w.string(v.get_ref<const std::string&>()); break;
        case json::value_t::array:
            w.begin_array();
            for (const auto& e : v) write_json(w, e);
            w.end_array();
            break;
        case json::value_t::object:
            w.begin_object();
            for (auto it = v.begin(); it != v.end(); ++it) {
                w.key(it.key());
                write_json(w, it.value());
            }
            w.end_object();
            break;
        default: w.null(); break;
    }
}

}  // namespace tavrino
