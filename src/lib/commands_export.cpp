// The export commands: the background export of tables (answers at once, reports through
// "export-progress") and the one-table export of a table view (answers the row count).
#include "exporter/exporter.hpp"
#include "lib/commands.hpp"
#include "runtime/tasks.hpp"

namespace tavrino::commands {

std::string export_data(CommandContext& ctx, Args& a) {
    Uuid connection_id = a.uuid("connectionId");
    std::string export_id = a.text("exportId");
    exporter::ExportOptions options = a.required("options", &exporter::read_export_options);

    std::shared_ptr<ConnectionManager> cm = ctx.state->connection_manager;
    std::shared_ptr<runtime::EventSink> events = ctx.events;
    if (!events) events = std::make_shared<runtime::NullEventSink>();
    // The id and the files are held from here to the export's end, so a second export under a
    // running id, or onto a file being written, is refused now rather than mixing two files.
    std::shared_ptr<exporter::ExportClaim> claim = exporter::ExportClaim::take(
        export_id, exporter::export_targets(options.tables, options.output_path, options.format));
    // Exports run through the background-task lifecycle under their own table: nobody waits
    // for one or cancels it, and a failure becomes its one "error" event.
    static const auto running_exports = std::make_shared<runtime::TaskTable<std::string>>();
    runtime::start_task(
        running_exports, export_id,
        [cm, events, connection_id, export_id, claim, options = std::move(options)](const runtime::CancellationToken&) {
            try {
                exporter::run_export(*events, *cm, connection_id, export_id, options, claim.get());
            } catch (...) {
                // Released before the "error" event, as it is before "complete".
                claim->release();
                throw;
            }
        },
        [events, export_id](const std::string& failure) { exporter::send_export_error(*events, export_id, failure); },
        "The export failed");
    return "null";
}

std::string export_table_data(CommandContext& ctx, Args& a) {
    Uuid connection_id = a.uuid("connectionId");
    exporter::TableViewRequest req;
    req.table_name = a.text("tableName");
    req.filters = a.opt_filters("filters").value_or(std::vector<FilterConfig>{});
    req.sort_column = a.opt_text("sortColumn");
    req.sort_direction = a.opt_text("sortDirection");
    req.format = a.text("format");
    req.file_path = a.text("filePath");
    req.schema = a.opt_text("schema");
    std::uint64_t n = exporter::export_table_data(*ctx.state->connection_manager, connection_id, req);
    return std::to_string(n);
}

}  // namespace tavrino::commands
