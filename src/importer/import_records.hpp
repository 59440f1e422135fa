// The argument records of the two imports, read like every bridge record: a JSON object by
// field names (other keys ignored, missing fields reported in field order) or an array in field
// order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrino {

struct CsvImportOptions {
    std::string file_path;
    std::string table_name;
    bool create_table_if_missing = false;
    // CSV column (header name or field position) to table column, in the order the JSON
    // reader keeps the object's keys.
    std::vector<std::pair<std::string, std::string>> column_mapping;
    bool has_header = false;
    std::string delimiter;  // one Unicode character
    std::uint32_t skip_rows = 0;
    std::uint64_t batch_size = 0;
};

struct SqlImportOptions {
    std::string file_path;
    // false: run on past failing statements and report them together at the end.
    bool stop_on_error = true;
};

// Throw ReadError with the bridge's refusal texts.
// A text of exactly one Unicode character (the `delimiter` of both CSV commands).
std::string read_character(const nlohmann::json& v);
CsvImportOptions read_csv_import_options(const nlohmann::json& v);
SqlImportOptions read_sql_import_options(const nlohmann::json& v);

}  // namespace tavrino
