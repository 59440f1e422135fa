// The import commands: the CSV preview answers directly; the two imports start a background
// task with their own handle to the connection manager and answer null at once.
#include <mutex>

#include "importer/csv_importer.hpp"
#include "importer/import_records.hpp"
#include "importer/import_task.hpp"
#include "importer/sql_importer.hpp"
#include "lib/commands.hpp"

namespace tavrino::commands {

namespace {

// Imports run under their import id in the one task lifecycle; nothing cancels them.
const std::shared_ptr<runtime::TaskTable<std::string>>& running_imports() {
    static const auto table = std::make_shared<runtime::TaskTable<std::string>>();
    return table;
}

template <class Options, class Task>
std::string start_import(CommandContext& ctx, Args& a, Options (*read_options)(const nlohmann::json&), Task task) {
    Uuid connection_id = a.uuid("connectionId");
    std::string import_id = a.text("importId");
    Options options = a.required("options", read_options);
    std::shared_ptr<ConnectionManager> cm = ctx.state->connection_manager;
    std::shared_ptr<runtime::EventSink> events = ctx.events;
    if (!events) events = std::make_shared<runtime::NullEventSink>();
    // Two imports under one id would mix their events: a second one is refused while the first
    // runs. The check and the start are one step for every import.
    static std::mutex starting;
    std::lock_guard lk(starting);
    if (running_imports()->contains(import_id)) {
        throw Error("An import with the id " + import_id + " is still running");
    }
    runtime::start_task(
        running_imports(), import_id,
        [cm, events, connection_id, import_id, options = std::move(options), task](const runtime::CancellationToken&) {
            try {
                task(*events, *cm, connection_id, import_id, options);
            } catch (const ImportFailure& f) {
                send_error(*events, import_id, f.rows_processed, f.what());
            }
        },
        [events, import_id](const std::string& failure) { send_error(*events, import_id, 0, failure); },
        "The import failed");
    return "null";
}

}  // namespace

std::string preview_csv(CommandContext&, Args& a) {
    std::string file_path = a.text("filePath");
    std::string delimiter = a.required("delimiter", &read_character);
    bool has_header = a.boolean("hasHeader");
    std::uint32_t skip_rows = a.u32("skipRows");
    auto records = tavrino::preview_csv(file_path, delimiter, has_header, skip_rows);
    JsonWriter w;
    w.begin_array();
    for (const auto& r : records) write_text_list(w, r);
    w.end_array();
    return w.take();
}

std::string import_csv(CommandContext& ctx, Args& a) {
    return start_import(ctx, a, &read_csv_import_options, &do_import_csv);
}

std::string import_sql_dump(CommandContext& ctx, Args& a) {
    return start_import(ctx, a, &read_sql_import_options, &do_import_sql);
}

}  // namespace tavrino::commands
