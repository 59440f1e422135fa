#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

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

// The command dispatcher. Returns false for a name that is not one of the 22 commands (the shell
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

// The limits on one call's JSON text, the same at every front door: nothing nested deeper is
// read, handled or written back (each of those steps recurses once per level), nothing longer
// is read into memory.
inline constexpr std::size_t kMaxCallDepth = 512;
inline constexpr std::size_t kMaxCallBytes = std::size_t(256) << 20;
extern const char* const kCallTooDeepMessage;
extern const char* const kCallTooLongMessage;

// A call refused for its size or nesting; the message names the limit.
class CallLimitError : public Error {
public:
    using Error::Error;
};

// How deep arrays and objects nest in `text` (0 for a scalar); texts inside strings do not count.
// Stops counting once past `stop_after`.
std::size_t json_depth(std::string_view text, std::size_t stop_after = kMaxCallDepth);

// Parses one call's JSON text within the limits: throws CallLimitError, or the JSON library's
// parse error for text that is not JSON.
nlohmann::json read_call_json(std::string_view text);

// The JSON text of a call object's "id" member exactly as written, byte for byte (the last one
// when repeated), when that is one JSON value within the depth limit; else "null". Also for a
// call too deep to read whole.
std::string shallow_call_id(std::string_view text);

}  // namespace tavrino
