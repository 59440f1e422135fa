// Writing one table's rows, as they arrive, into an export file: a CSV file (header from the
// first row, one record per row), a JSON file (one compact object per row, members sorted by
// name) or the INSERT statements of an SQL script.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/query_engine/raw_row.hpp"
#include "core/model.hpp"
#include "exporter/csv_writer.hpp"
#include "exporter/file_sink.hpp"
#include "exporter/row_converters.hpp"

namespace tavrino::exporter {

class TableWriter {
public:
    virtual ~TableWriter() = default;
    virtual void row(const RawRow& row) = 0;
    // After the last row: writes what closes the table.
    virtual void finish() = 0;
};

class CsvTableWriter final : public TableWriter {
public:
    CsvTableWriter(FileSink& sink, DatabaseType kind) : csv_(sink), reader_(kind) {}
    void row(const RawRow& row) override;
    void finish() override {}

private:
    CsvWriter csv_;
    CellReader reader_;
    std::vector<ColumnKind> kinds_;
    bool header_written_ = false;
    std::string field_;
};

class JsonTableWriter final : public TableWriter {
public:
    // Writes "[\n" at once, before any row is read.
    JsonTableWriter(FileSink& sink, DatabaseType kind);
    void row(const RawRow& row) override;
    void finish() override;

private:
    void prepare(const RawRow& row);
    FileSink& sink_;
    CellReader reader_;
    bool first_ = true;
    bool prepared_ = false;
    // Members in key order: the column index and the key's JSON text with its colon.
    std::vector<std::pair<std::size_t, std::string>> members_;
    std::vector<ColumnKind> kinds_;
    std::string line_;
};

class SqlTableWriter final : public TableWriter {
public:
    SqlTableWriter(FileSink& sink, DatabaseType kind, std::string_view table_name)
        : sink_(sink), insert_(kind, table_name) {}
    SqlTableWriter(FileSink& sink, DatabaseType kind, InsertTarget target)
        : sink_(sink), insert_(kind, std::move(target)) {}
    void row(const RawRow& row) override;
    // One line feed after the table's rows.
    void finish() override { sink_.write("\n"); }

private:
    FileSink& sink_;
    InsertBuilder insert_;
    std::string line_;
};

// The file of one table: `output_path` itself when fewer than two tables are exported, else
// "{output_path}_{table}.{extension}" with "/", NUL and control characters of the table name
// made "_", so every file lands beside `output_path`.
std::string table_file_path(const std::string& output_path, std::string_view table_name, std::size_t table_count,
                            std::string_view extension);

// A table name made safe for a file name: "/", NUL and control characters become "_".
std::string file_name_part(std::string_view table_name);

// The members of a row object: (column index, name) sorted by name in byte order; of columns
// that share a name only the last is kept.
std::vector<std::pair<std::size_t, std::string>> object_members(const std::vector<std::string>& names);

}  // namespace tavrino::exporter
