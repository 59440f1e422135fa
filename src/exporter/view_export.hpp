// Writing the rows of a table view (the query engine's JSON cell values) into a CSV, JSON or
// SQL file as they arrive: the one-table export of a filtered, sorted table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "exporter/csv_writer.hpp"
#include "exporter/file_sink.hpp"

namespace tavrino::exporter {

std::string json_cell_to_csv_field(const Cell& cell);
std::string json_cell_to_sql_literal(const Cell& cell, DatabaseType kind);

// The formats of the one-table export; anything else is refused before any work starts.
enum class ViewFormat { Csv, Json, Sql };
// Throws Error("Unsupported export format").
ViewFormat parse_view_format(std::string_view format);

class ViewWriter {
public:
    virtual ~ViewWriter() = default;
    // The result's column names, before its first row (also when it has none).
    virtual void columns(const std::vector<std::string>& names) = 0;
    virtual void row(const Row& row) = 0;
    virtual void finish() = 0;
};

// `quoted_table` is the table as the INSERT statements name it (quoted, maybe schema-qualified).
std::unique_ptr<ViewWriter> make_view_writer(ViewFormat format, FileSink& sink, DatabaseType kind,
                                             std::string_view quoted_table);

}  // namespace tavrino::exporter
