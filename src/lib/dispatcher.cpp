#include "lib/dispatcher.hpp"

#include <array>
#include <utility>

namespace tavrino {

namespace {
struct Entry {
    std::string_view name;
    CommandFn fn;
};

constexpr std::array<Entry, 21> kCommands = {{
    {"connect", &commands::connect},
    {"test_connection", &commands::test_connection},
    {"switch_database", &commands::switch_database},
    {"get_databases", &commands::get_databases},
    {"get_tables", &commands::get_tables},
    {"get_sidebar_items", &commands::get_sidebar_items},
    {"get_table_structure", &commands::get_table_structure},
    {"get_table_metadata", &commands::get_table_metadata},
    {"get_table_data", &commands::get_table_data},
    {"get_table_count", &commands::get_table_count},
    {"execute_query", &commands::execute_query},
    {"execute_query_streaming", &commands::execute_query_streaming},
    {"cancel_query", &commands::cancel_query},
    {"execute_mutations", &commands::execute_mutations},
    {"create_database", &commands::create_database},
    {"export_data", &commands::export_data},
    {"export_table_data", &commands::export_table_data},
    {"preview_csv", &commands::preview_csv},
    {"import_csv", &commands::import_csv},
    {"import_sql_dump", &commands::import_sql_dump},
    {"text_to_sql", &commands::text_to_sql},
}};
}  // namespace

CommandFn find_command(std::string_view name) noexcept {
    for (const auto& e : kCommands) {
        if (e.name == name) return e.fn;
    }
    return nullptr;
}

void not_available_yet(const Args& args) {
    throw Error("The command " + args.command() + " is not available yet in this build");
}

void run_command(CommandFn fn, CommandContext& ctx, std::string_view command,
                 const std::string& args_json, const runtime::Reply& reply) {
    try {
        nlohmann::json args;
        if (!args_json.empty()) {
            try {
                args = nlohmann::json::parse(args_json);
            } catch (const nlohmann::json::exception& e) {
                throw ArgumentError("invalid arguments for command `" + std::string(command) +
                                    "`: " + e.what());
            }
        }
        Args reader(args, command);
        reply.ok(fn(ctx, reader));
    } catch (const std::exception& e) {
        reply.err(e.what());
    } catch (...) {
        reply.err("The command " + std::string(command) + " failed");
    }
}

bool Dispatcher::invoke_handler(Invocation&& call) {
    CommandFn fn = find_command(call.command);
    if (!fn) return false;
    runtime::spawn([fn, state = state_, events = events_, call = std::move(call)]() mutable {
        CommandContext ctx{std::move(state), std::move(events)};
        run_command(fn, ctx, call.command, call.args_json, call.reply);
    });
    return true;
}

}  // namespace tavrino
