// Writing the rows of a table view into a CSV, JSON or SQL file as they arrive: the one-table
// export of a filtered, sorted table. CSV and JSON write the query engine's JSON cell values; the
// SQL statements come from the rows as the database delivered them, through the same value
// writer as the script export, so both scripts load the same data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "core/query_engine/raw_row.hpp"
#include "exporter/csv_writer.hpp"
#include "exporter/file_sink.hpp"
#include "exporter/row_converters.hpp"

namespace tavrino::exporter {

std::string json_cell_to_csv_field(const Cell& cell);

// The formats of the one-table export; anything else is refused before any work starts.
enum class ViewFormat { Csv, Json, Sql };
// Throws Error("Unsupported export format").
ViewFormat parse_view_format(std::string_view format);

class ViewWriter {
public:
    virtual ~ViewWriter() = default;
    // The result's column names, before its first row (also when it has none).
    virtual void columns(const std::vector<std::string>& names) = 0;
    // CSV and JSON take converted rows, SQL the rows as delivered (wants_raw).
    virtual void row(const Row& row) { (void)row; }
    virtual void raw_row(const RawRow& row) { (void)row; }
    virtual bool wants_raw() const { return false; }
    virtual void finish() = 0;
};

// `target` is what the INSERT statements name (the table quoted, maybe schema-qualified) and
// leave out; only the SQL writer reads it.
std::unique_ptr<ViewWriter> make_view_writer(ViewFormat format, FileSink& sink, DatabaseType kind,
                                             InsertTarget target);

}  // namespace tavrino::exporter
