// The records of the background export: its options, read from the command's `options`
// argument (an object by field names, or an array in field order), and the payload of every
// "export-progress" event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/json_writer.hpp"

namespace tavrino::exporter {

struct ExportOptions {
    std::vector<std::string> tables;
    std::string output_path;
    std::string format;
    bool include_schema = false;
    bool include_data = false;
};

struct ExportProgress {
    std::string export_id;
    std::string current_table;
    std::uint64_t rows_exported = 0;
    std::string status;  // "processing", "complete" or "error"
    std::optional<std::string> error;
};

// Throws ReadError with the reader's message ("missing field `format`", "invalid type: ...",
// "invalid length 4, expected struct ExportOptions with 5 elements").
ExportOptions read_export_options(const nlohmann::json& v);

void write(JsonWriter& w, const ExportProgress& p);

}  // namespace tavrino::exporter
