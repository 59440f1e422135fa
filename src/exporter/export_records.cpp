/*
 * Lists the fields of the export records once each, and the shared record templates build the
 * options reader and the progress writer from those lists.
 */
#include "exporter/export_records.hpp"

#include <nlohmann/json.hpp>

#include "core/record_fields.hpp"

namespace tavrino::record_fields {

using exporter::ExportOptions;
using exporter::ExportProgress;

// Options may also arrive as an array in field order, so reordering this list changes what such an
// array means.
TAVRINO_RECORD(ExportOptions, TAVRINO_FIELD(tables) TAVRINO_FIELD(output_path) TAVRINO_FIELD(format)
               TAVRINO_FIELD(include_schema) TAVRINO_FIELD(include_data))
TAVRINO_RECORD(ExportProgress, TAVRINO_FIELD(export_id) TAVRINO_FIELD(current_table) TAVRINO_FIELD(rows_exported)
               TAVRINO_FIELD(status) TAVRINO_FIELD(error))

}  // namespace tavrino::record_fields

namespace tavrino::exporter {

ExportOptions read_export_options(const nlohmann::json& v) { return record_fields::read_fields<ExportOptions>(v); }

void write(JsonWriter& w, const ExportProgress& p) { record_fields::write_value(w, p); }

}  // namespace tavrino::exporter
