/*
 * Reads the import options out of JSON. The two record tables list the fields in order and name a
 * reader for those that need more than the default: read_text_map for the column mapping,
 * read_character for the delimiter, read_stop_on_error for the flag. The public option readers at
 * the end run read_fields over those tables.
 */
#include "importer/import_records.hpp"

#include <nlohmann/json.hpp>

#include "core/record_fields.hpp"

namespace tavrino {

using nlohmann::json;

namespace {

// Number of Unicode characters of a UTF-8 text (the JSON reader only gives valid UTF-8).
std::size_t char_count(const std::string& s) {
    std::size_t n = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted: "é" is C3 A9, so n is
    // 1.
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

// Left out or null: stop at the first failing statement.
bool read_stop_on_error(const json& v) { return v.is_null() ? true : read_bool(v); }

}  // namespace

std::string read_character(const json& v) {
    if (!v.is_string()) fail_invalid_type(v, "a character");
    const auto& s = v.get_ref<const std::string&>();
    // The empty text counts 0 and is refused like "ab", which counts 2.
    if (char_count(s) != 1) fail_invalid_value(v, "a character");
    return s;
}

namespace record_fields {

TAVRINO_RECORD(CsvImportOptions, TAVRINO_FIELD(file_path) TAVRINO_FIELD(table_name)
               TAVRINO_FIELD(create_table_if_missing) TAVRINO_FIELD_READ(column_mapping, required, read_text_map)
               TAVRINO_FIELD(has_header) TAVRINO_FIELD_READ(delimiter, required, read_character)
               TAVRINO_FIELD(skip_rows) TAVRINO_FIELD(batch_size))
TAVRINO_RECORD(SqlImportOptions, TAVRINO_FIELD(file_path)
               TAVRINO_FIELD_READ(stop_on_error, defaulted, read_stop_on_error))

}  // namespace record_fields

CsvImportOptions read_csv_import_options(const json& v) { return record_fields::read_fields<CsvImportOptions>(v); }

SqlImportOptions read_sql_import_options(const json& v) { return record_fields::read_fields<SqlImportOptions>(v); }

}  // namespace tavrino
