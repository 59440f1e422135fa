/*
 * Turns JSON values into records and writes records back as JSON, both steered by one field list
 * per record. Reading runs from read_connection_config or read_filter_config through read_fields
 * to read_record, which matches keys or positions and hands each value to a typed reader such as
 * read_text. A value that does not fit throws ReadError, so the caller gets a whole record or
 * none. Writing runs from the write functions to write_value, chosen by type at compile time,
 * which descends through lists and nested records down to single values. No state is kept between
 * calls.
 */
#include "core/records.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/record_fields.hpp"

namespace tavrino {

using nlohmann::json;

namespace {

// The number as a refusal message shows it, in the same form JsonWriter gives it in output.
std::string float_text(double d) {
    JsonWriter w;
    w.f64(d);
    std::string s = w.take();
    // JSON has no form for a number that is not finite and the writer gives null, so the word is
    // chosen here. NaN is tested first because it compares false with 0 and would otherwise come
    // out as "-inf".
    if (s == "null") {
        if (std::isnan(d)) return "NaN";
        return d > 0 ? "inf" : "-inf";
    }
    return s;
}

// Puts the text in quotes and escapes what would break the quoting or the line; a"b becomes
// "a\"b". The loop goes byte by byte, so the bytes of a multi-byte UTF-8 character pass through
// unchanged.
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

}  // namespace

// ---- the field lists: one per record, read by the reader and the writer alike ----

namespace record_fields {

// The order of the fields is part of the format: an array is read by position, so inserting or
// moving a field changes what each later element means. The lists must stand before the first
// read_fields or write_value that uses them, since a specialization of Fields has to be declared
// before its first use.
TAVRINO_RECORD(ConnectionConfig, TAVRINO_FIELD(id) TAVRINO_FIELD(name) TAVRINO_FIELD(db_type)
               TAVRINO_FIELD(host) TAVRINO_FIELD(port) TAVRINO_FIELD(username) TAVRINO_FIELD(database)
               TAVRINO_FIELD(ssl_enabled) TAVRINO_FIELD(ssl_mode) TAVRINO_FIELD(ssl_ca_path)
               TAVRINO_FIELD(ssl_cert_path) TAVRINO_FIELD(ssl_key_path) TAVRINO_FIELD(ssh_enabled)
               TAVRINO_FIELD(ssh_host) TAVRINO_FIELD(ssh_port) TAVRINO_FIELD(ssh_username)
               TAVRINO_FIELD(ssh_auth_method) TAVRINO_FIELD(ssh_password) TAVRINO_FIELD(ssh_private_key_path)
               TAVRINO_FIELD(environment) TAVRINO_FIELD(color_tag))
TAVRINO_RECORD(FilterConfig, TAVRINO_FIELD(id) TAVRINO_FIELD(column) TAVRINO_FIELD_AS("operator", op)
               TAVRINO_FIELD(value) TAVRINO_FIELD(enabled))
TAVRINO_RECORD(QueryResult, TAVRINO_FIELD(columns) TAVRINO_FIELD(rows) TAVRINO_FIELD(affected_rows)
               TAVRINO_FIELD(execution_time_ms) TAVRINO_FIELD(total_count) TAVRINO_FIELD(page)
               TAVRINO_FIELD(page_size))
TAVRINO_RECORD(TableColumnStructure, TAVRINO_FIELD(name) TAVRINO_FIELD(data_type) TAVRINO_FIELD(is_nullable)
               TAVRINO_FIELD(default_value) TAVRINO_FIELD(is_primary_key) TAVRINO_FIELD(comment))
TAVRINO_RECORD(TableIndexStructure, TAVRINO_FIELD(name) TAVRINO_FIELD(columns) TAVRINO_FIELD(is_unique)
               TAVRINO_FIELD(index_type))
TAVRINO_RECORD(TableConstraintStructure, TAVRINO_FIELD(name) TAVRINO_FIELD(constraint_type)
               TAVRINO_FIELD(definition))
TAVRINO_RECORD(TableStructure, TAVRINO_FIELD(columns) TAVRINO_FIELD(indexes) TAVRINO_FIELD(constraints))
TAVRINO_RECORD(TableMetadata, TAVRINO_FIELD(total_size) TAVRINO_FIELD(data_size) TAVRINO_FIELD(index_size)
               TAVRINO_FIELD(comment))
TAVRINO_RECORD(SidebarItem, TAVRINO_FIELD(name) TAVRINO_FIELD(item_type) TAVRINO_FIELD(schema))
TAVRINO_RECORD(StreamingMetadata, TAVRINO_FIELD(query_id) TAVRINO_FIELD(columns))
TAVRINO_RECORD(StreamingBatch, TAVRINO_FIELD(query_id) TAVRINO_FIELD(rows))
TAVRINO_RECORD(StreamingComplete, TAVRINO_FIELD(query_id) TAVRINO_FIELD(execution_time_ms)
               TAVRINO_FIELD(total_rows) TAVRINO_FIELD(affected_rows))
TAVRINO_RECORD(QueryErrorPayload, TAVRINO_FIELD(error) TAVRINO_FIELD(query_id))
TAVRINO_RECORD(ImportProgress, TAVRINO_FIELD(import_id) TAVRINO_FIELD(rows_processed) TAVRINO_FIELD(total_rows)
               TAVRINO_FIELD(percentage) TAVRINO_FIELD(status) TAVRINO_FIELD(error))

void read_record(const json& v, std::string_view struct_name, const std::vector<Field>& fields) {
    if (v.is_object()) {
        // Marks which fields the object supplied, so that the check after the loop can tell an
        // absent field from one that was given as null.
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
        // An absent nullable or defaulted field passes here and its member keeps the value the
        // record was constructed with.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].presence == Presence::required) {
                throw ReadError(std::string("missing field `") + fields[i].name + "`");
            }
        }
        return;
    }
    if (v.is_array()) {
        std::size_t n = v.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Elements before the gap have already been read, so a wrong type among them is
            // reported first. For FilterConfig with its five fields, an array of four fails at i =
            // 4 with "invalid length 4, expected struct FilterConfig with 5 elements".
            if (i >= n) {
                if (fields[i].presence == Presence::defaulted) continue;
                throw ReadError("invalid length " + std::to_string(n) + ", expected struct " +
                                std::string(struct_name) + " with " + std::to_string(fields.size()) + " elements");
            }
            fields[i].read(v[i]);
        }
        // Unlike unknown keys in an object, surplus array elements are refused, but only after
        // every field has been read.
        if (n > fields.size()) {
            throw ReadError("invalid length " + std::to_string(n) + ", expected fewer elements in array");
        }
        return;
    }
    fail_invalid_type(v, "struct " + std::string(struct_name));
}

}  // namespace record_fields

std::string describe_found(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        // The library keeps signed and unsigned integers as separate types; each is fetched at its
        // own width and sign so that the message shows the exact number.
        case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case json::value_t::string: return "string " + quoted_debug(v.get_ref<const std::string&>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// For a value of the wrong JSON kind; fail_invalid_value is for the right kind with an
// unacceptable content. The readers rely on both to throw, as they go on without a return of their
// own.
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
    // Must come before the signed test: is_number_integer is also true for unsigned values, and
    // one above the int64 maximum would turn negative there. For u16, 70000 exceeds 65535 and
    // gives "invalid value: integer `70000`, expected u16".
    if (v.is_number_unsigned()) {
        std::uint64_t x = v.get<std::uint64_t>();
        if (x > std::numeric_limits<T>::max()) fail_invalid_value(v, expected);
        return static_cast<T>(x);
    }
    // Negative numbers arrive here, as do non-negative ones stored as signed. The x < 0 test
    // cannot be dropped: for a 64-bit target, -1 casts to exactly the maximum and would pass the
    // second test. A float such as 1.0 matches neither branch and is a wrong type.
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
        // Keeps the parser's text but changes the type, so that a malformed UUID reaches the
        // caller as ReadError like other bad input.
        throw ReadError(e.what());
    }
}

// Accepts the variant's name as a string, "MySql", or as the single key of an object with a null
// value, {"MySql": null}. The names are compared exactly, including case.
DatabaseType read_database_type(const json& v) {
    std::string name;
    if (v.is_string()) {
        name = v.get<std::string>();
    } else if (v.is_object()) {
        // The size test also protects the begin() calls below, which need an entry to point at.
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

ConnectionConfig read_connection_config(const json& v) { return record_fields::read_fields<ConnectionConfig>(v); }

FilterConfig read_filter_config(const json& v) { return record_fields::read_fields<FilterConfig>(v); }

// The first element that fails to read throws, so a partly read list is not returned; an empty
// array gives an empty list.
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

const char* to_string(SidebarItemType t) noexcept {
    switch (t) {
        case SidebarItemType::Table: return "Table";
        case SidebarItemType::View: return "View";
        case SidebarItemType::Function: return "Function";
        case SidebarItemType::Procedure: return "Procedure";
    }
    // Reached only by a value outside the enumerators; the function is noexcept, so it falls back
    // to a name rather than throwing.
    return "Table";
}

// The case numbers are the positions of the alternatives in Cell. Reordering Cell means
// renumbering here, or std::get throws because the variant holds another type.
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

using record_fields::write_value;

void write_row(JsonWriter& w, const Row& r) { write_value(w, r); }
void write_text_list(JsonWriter& w, const std::vector<std::string>& v) { write_value(w, v); }
// An empty optional member is written as null and its key stays, so the object carries every
// listed key, in list order.
void write(JsonWriter& w, const QueryResult& r) { write_value(w, r); }
void write(JsonWriter& w, const TableColumnStructure& r) { write_value(w, r); }
void write(JsonWriter& w, const TableIndexStructure& r) { write_value(w, r); }
void write(JsonWriter& w, const TableConstraintStructure& r) { write_value(w, r); }
void write(JsonWriter& w, const TableStructure& r) { write_value(w, r); }
void write(JsonWriter& w, const TableMetadata& r) { write_value(w, r); }
void write(JsonWriter& w, const SidebarItem& r) { write_value(w, r); }
void write(JsonWriter& w, const std::vector<SidebarItem>& v) { write_value(w, v); }
void write(JsonWriter& w, const StreamingMetadata& r) { write_value(w, r); }
void write(JsonWriter& w, const StreamingBatch& r) { write_value(w, r); }
void write(JsonWriter& w, const StreamingComplete& r) { write_value(w, r); }
void write(JsonWriter& w, const QueryErrorPayload& r) { write_value(w, r); }
void write(JsonWriter& w, const ImportProgress& r) { write_value(w, r); }

}  // namespace tavrino
