#include "importer/import_records.hpp"

#include <functional>

#include <nlohmann/json.hpp>

#include "core/records.hpp"

namespace tavrino {

using nlohmann::json;

namespace {

struct Field {
    const char* name;
    bool required;
    std::function<void(const json&)> read;
};

// Object: keys in the reader's (byte) order, unknown keys skipped, then the first missing
// required field in field order. Array: elements in field order; optional fields may be left
// off the end.
void read_fields(const json& v, const char* struct_name, const std::vector<Field>& fields) {
    if (v.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (it.key() == fields[i].name) {
                    fields[i].read(it.value());
                    seen[i] = true;
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].required) throw ReadError(std::string("missing field `") + fields[i].name + "`");
        }
        return;
    }
    if (v.is_array()) {
        const std::size_t n = v.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= n) {
                if (!fields[i].required) continue;
                throw ReadError("invalid length " + std::to_string(n) + ", expected struct " + struct_name + " with " +
                                std::to_string(fields.size()) + " elements");
            }
            fields[i].read(v[i]);
        }
        if (n > fields.size()) {
            throw ReadError("invalid length " + std::to_string(n) + ", expected fewer elements in array");
        }
        return;
    }
    fail_invalid_type(v, std::string("struct ") + struct_name);
}

// Number of Unicode characters of a UTF-8 text (the JSON reader only gives valid UTF-8).
std::size_t char_count(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::vector<std::pair<std::string, std::string>> read_text_map(const json& v) {
    if (!v.is_object()) fail_invalid_type(v, "a map");
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) out.emplace_back(it.key(), read_text(it.value()));
    return out;
}

}  // namespace

std::string read_character(const json& v) {
    if (!v.is_string()) fail_invalid_type(v, "a character");
    const auto& s = v.get_ref<const std::string&>();
    if (char_count(s) != 1) fail_invalid_value(v, "a character");
    return s;
}

CsvImportOptions read_csv_import_options(const json& v) {
    CsvImportOptions o;
    const std::vector<Field> fields = {
        {"file_path", true, [&](const json& x) { o.file_path = read_text(x); }},
        {"table_name", true, [&](const json& x) { o.table_name = read_text(x); }},
        {"create_table_if_missing", true, [&](const json& x) { o.create_table_if_missing = read_bool(x); }},
        {"column_mapping", true, [&](const json& x) { o.column_mapping = read_text_map(x); }},
        {"has_header", true, [&](const json& x) { o.has_header = read_bool(x); }},
        {"delimiter", true, [&](const json& x) { o.delimiter = read_character(x); }},
        {"skip_rows", true, [&](const json& x) { o.skip_rows = read_u32(x); }},
        {"batch_size", true, [&](const json& x) { o.batch_size = read_u64(x); }},
    };
    read_fields(v, "CsvImportOptions", fields);
    return o;
}

SqlImportOptions read_sql_import_options(const json& v) {
    SqlImportOptions o;
    const std::vector<Field> fields = {
        {"file_path", true, [&](const json& x) { o.file_path = read_text(x); }},
        {"stop_on_error", false, [&](const json& x) { o.stop_on_error = x.is_null() ? true : read_bool(x); }},
    };
    read_fields(v, "SqlImportOptions", fields);
    return o;
}

}  // namespace tavrino
