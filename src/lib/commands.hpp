// The 22 command handlers. Each reads its arguments in the command's order, does its work and
// returns the result as JSON text, or throws an Error whose message becomes the answer.
#pragma once

#include <memory>
#include <string>

#include "core/app_state.hpp"
#include "lib/args.hpp"
#include "runtime/runtime.hpp"

namespace tavrino {

// What the shell injects into a command: the state and the application handle (events).
struct CommandContext {
    std::shared_ptr<AppState> state;
    std::shared_ptr<runtime::EventSink> events;
};

using CommandFn = std::string (*)(CommandContext&, Args&);

namespace commands {
// connections
std::string connect(CommandContext&, Args&);
std::string test_connection(CommandContext&, Args&);
std::string switch_database(CommandContext&, Args&);
std::string disconnect(CommandContext&, Args&);
// query engine
std::string get_databases(CommandContext&, Args&);
std::string get_tables(CommandContext&, Args&);
std::string get_sidebar_items(CommandContext&, Args&);
std::string get_table_structure(CommandContext&, Args&);
std::string get_table_metadata(CommandContext&, Args&);
std::string get_table_data(CommandContext&, Args&);
std::string get_table_count(CommandContext&, Args&);
std::string execute_query(CommandContext&, Args&);
std::string execute_query_streaming(CommandContext&, Args&);
std::string cancel_query(CommandContext&, Args&);
std::string execute_mutations(CommandContext&, Args&);
std::string create_database(CommandContext&, Args&);
// export
std::string export_data(CommandContext&, Args&);
std::string export_table_data(CommandContext&, Args&);
// import
std::string preview_csv(CommandContext&, Args&);
std::string import_csv(CommandContext&, Args&);
std::string import_sql_dump(CommandContext&, Args&);
// assistant
std::string text_to_sql(CommandContext&, Args&);
}  // namespace commands

}  // namespace tavrino
