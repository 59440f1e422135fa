// The background export of tables to CSV, JSON or SQL-script files, and the one-table export
// of a filtered, sorted table view. Rows go to the file as the database delivers them, so
// memory stays flat however large a table is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/connection_manager/connection_manager.hpp"
#include "core/model.hpp"
#include "exporter/export_claims.hpp"
#include "exporter/export_records.hpp"
#include "runtime/runtime.hpp"

namespace tavrino::exporter {

// Runs one export to its end: "processing" after every 1000th row of a table, then "complete".
// A failure is thrown (the caller sends the one "error" event); files already written stay.
// `claim`, when given, is released once the files are closed, just before "complete", so a
// caller that waits for it may start the next export on the same files.
void run_export(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                const std::string& export_id, const ExportOptions& options, ExportClaim* claim = nullptr);

// The exporters by format, each after the format check.
void do_export_csv(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                   const std::string& export_id, const ExportOptions& options, ExportClaim* claim = nullptr);
void do_export_json(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                    const std::string& export_id, const ExportOptions& options, ExportClaim* claim = nullptr);
void do_export_sql(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                   const std::string& export_id, const ExportOptions& options, ExportClaim* claim = nullptr);

// A table's definition for the script: PostgreSQL one built from the catalog (the table with its
// owned sequences, without what comes after the rows or after every table), MySQL its SHOW
// CREATE TABLE text, SQLite its stored CREATE statement.
std::string get_create_table_sql(const ConnectionManager& cm, const Uuid& connection_id, const std::string& table_name,
                                 DatabaseType kind);

// Sends the one "error" event of a failed export.
void send_export_error(runtime::EventSink& events, const std::string& export_id, const std::string& message);

struct TableViewRequest {
    std::string table_name;
    std::optional<std::string> schema;  // PostgreSQL: names the table schema-qualified
    std::vector<FilterConfig> filters;
    std::optional<std::string> sort_column;
    std::optional<std::string> sort_direction;
    std::string format;
    std::string file_path;
};

// Writes the view's rows to `file_path` (replaced only once complete) and answers their number.
// The format is checked before anything else: "Unsupported export format". A file that a
// running export writes is refused.
std::uint64_t export_table_data(const ConnectionManager& cm, const Uuid& connection_id, const TableViewRequest& req);

}  // namespace tavrino::exporter
