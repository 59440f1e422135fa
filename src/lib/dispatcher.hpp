#pragma once

#include <memory>
#include <string>

#include "lib/commands.hpp"
#include "runtime/runtime.hpp"

namespace tavrino {

// One call from the page: a command name, its argument object as JSON text and the means to
// answer the caller.
struct Invocation {
    std::string command;
    std::string args_json;
    runtime::Reply reply;
};

// The handler a command name maps to, or null for a name that is not a command.
CommandFn find_command(std::string_view name) noexcept;

// The command dispatcher. Returns false for a name that is not one of the 21 commands (the shell
// then rejects the call as not found). For a known name it starts the command as a task and
// returns true at once; the task answers through the invocation's reply, exactly once.
class Dispatcher {
public:
    Dispatcher(std::shared_ptr<AppState> state, std::shared_ptr<runtime::EventSink> events)
        : state_(std::move(state)), events_(std::move(events)) {}

    bool invoke_handler(Invocation&& call);

    const std::shared_ptr<AppState>& state() const noexcept { return state_; }

private:
    std::shared_ptr<AppState> state_;
    std::shared_ptr<runtime::EventSink> events_;
};

// Runs one command on the calling thread and answers through `reply` (used by the task).
void run_command(CommandFn fn, CommandContext& ctx, std::string_view command,
                 const std::string& args_json, const runtime::Reply& reply);

}  // namespace tavrino
