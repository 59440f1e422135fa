/*
 * Takes a call from the page to its handler and back. The name is looked up in a fixed table and
 * the call moves into a spawned task, where its argument text is measured, parsed and given to the
 * handler, whose result or exception becomes the reply. The text scanners walk raw JSON with
 * counters instead of recursion, so nesting is known before the parser runs and the id of a call
 * too deep to parse can still be found. They follow quotes and brackets and leave validity to the
 * JSON library.
 */
#include "lib/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/records.hpp"

namespace tavrino {

// The limits are spelled out by hand here: change them together with kMaxCallDepth and
// kMaxCallBytes.
const char* const kCallTooDeepMessage = "the call is nested deeper than the limit of 512 levels";
const char* const kCallTooLongMessage = "the call is longer than the limit of 256 MiB";

namespace {

// The end of the string whose opening quote is at `at` (one past its closing quote), or npos.
std::size_t string_end(std::string_view t, std::size_t at) {
    for (std::size_t i = at + 1; i < t.size(); ++i) {
        if (t[i] == '\\') {
            // Steps over the escaped character, so the middle quote of "a\"b" does not end the
            // string.
            ++i;
        } else if (t[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

std::size_t skip_space(std::string_view t, std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    return i;
}

// The end of the value that starts at `at` (at the comma or closing bracket that follows it),
// and the depth it reaches.
std::size_t value_end(std::string_view t, std::size_t at, std::size_t& depth) {
    std::size_t level = 0;
    depth = 0;
    for (std::size_t i = at; i < t.size(); ++i) {
        char c = t[i];
        if (c == '"') {
            std::size_t e = string_end(t, i);
            if (e == std::string_view::npos) return t.size();
            // One short of the end, because the loop's own increment then lands just past the
            // closing quote.
            i = e - 1;
            if (level == 0) return e;
        } else if (c == '[' || c == '{') {
            depth = std::max(depth, ++level);
        } else if (c == ']' || c == '}') {
            // A closing bracket at level 0 belongs to the enclosing object: in {"id":7} the value
            // 7 ends at the brace.
            if (level == 0) return i;
            // The value's own last bracket: [1,{"a":2}] ends here with depth 2.
            if (--level == 0) return i + 1;
        } else if (c == ',' && level == 0) {
            return i;
        }
    }
    return t.size();
}

}  // namespace

std::size_t json_depth(std::string_view t, std::size_t stop_after) {
    std::size_t level = 0, deepest = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '"') {
            std::size_t e = string_end(t, i);
            if (e == std::string_view::npos) break;
            i = e - 1;
        } else if (c == '[' || c == '{') {
            if (++level > deepest) {
                deepest = level;
                // With a limit of 512 the count stops at 513, which is enough for the caller's
                // comparison.
                if (deepest > stop_after) break;
            }
        } else if ((c == ']' || c == '}') && level > 0) {
            // Stray closing brackets are ignored at level 0, where the unsigned level would wrap.
            --level;
        }
    }
    return deepest;
}

nlohmann::json read_call_json(std::string_view text) {
    if (text.size() > kMaxCallBytes) throw CallLimitError(kCallTooLongMessage);
    // Must come before the parse, so that text nested too deep never reaches the parser.
    if (json_depth(text) > kMaxCallDepth) throw CallLimitError(kCallTooDeepMessage);
    return nlohmann::json::parse(text);
}

std::string shallow_call_id(std::string_view t) {
    std::size_t i = skip_space(t, 0);
    if (i >= t.size() || t[i] != '{') return "null";
    std::string id = "null";
    i = skip_space(t, i + 1);
    while (i < t.size() && t[i] == '"') {
        std::size_t key_end = string_end(t, i);
        if (key_end == std::string_view::npos) break;
        std::string_view key = t.substr(i, key_end - i);
        i = skip_space(t, key_end);
        if (i >= t.size() || t[i] != ':') break;
        i = skip_space(t, i + 1);
        std::size_t depth = 0;
        std::size_t end = value_end(t, i, depth);
        bool is_id = false;
        try {
            is_id = nlohmann::json::parse(key) == "id";
        } catch (const nlohmann::json::exception&) {
        }
        if (is_id) {
            // Forgets an earlier id, so a repeated member whose last value is unusable gives
            // "null". A value of depth 511 still passes the test below, one of 512 does not.
            id = "null";
            // The member sits one level inside the call object.
            if (depth + 1 <= kMaxCallDepth) {
                // Written back as it came (a number past 64 bits, a fraction's zeros, an escape),
                // once it is known to be one JSON value.
                std::size_t last = end;
                // A number's end is the comma or bracket after it, so blanks in between are still
                // included here.
                while (last > i && (t[last - 1] == ' ' || t[last - 1] == '\t' || t[last - 1] == '\n' || t[last - 1] == '\r'))
                    --last;
                std::string_view text = t.substr(i, last - i);
                // The scan would take 1 2 as one value; accept refuses it and the id stays "null".
                if (nlohmann::json::accept(text)) id = std::string(text);
            }
        }
        i = skip_space(t, end);
        if (i >= t.size() || t[i] != ',') break;
        i = skip_space(t, i + 1);
    }
    return id;
}

namespace {
struct Entry {
    std::string_view name;
    CommandFn fn;
};

// The size is fixed: a surplus row does not compile, and a missing one leaves an entry with an
// empty name and a null handler.
constexpr std::array<Entry, 22> kCommands = {{
    {"connect", &commands::connect},
    {"test_connection", &commands::test_connection},
    {"switch_database", &commands::switch_database},
    {"disconnect", &commands::disconnect},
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

void run_command(CommandFn fn, CommandContext& ctx, std::string_view command,
                 const std::string& args_json, const runtime::Reply& reply) {
    try {
        // Empty argument text leaves this null, in which the reader finds no key, so a required
        // argument is reported as missing.
        nlohmann::json args;
        if (!args_json.empty()) {
            try {
                args = read_call_json(args_json);
            } catch (const nlohmann::json::exception& e) {
                // Adds the command's name to parse errors; a CallLimitError is not a JSON
                // exception and keeps its own message.
                throw ArgumentError("invalid arguments for command `" + std::string(command) +
                                    "`: " + e.what());
            }
        }
        // The reader holds a reference to args, which therefore has to outlive it.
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
    // Returns before the call is moved from, so the caller still holds a usable reply.
    if (!fn) return false;
    // The task takes copies of the shared pointers and so does not depend on the dispatcher's
    // lifetime.
    runtime::spawn([fn, state = state_, events = events_, call = std::move(call)]() mutable {
        CommandContext ctx{std::move(state), std::move(events)};
        run_command(fn, ctx, call.command, call.args_json, call.reply);
    });
    return true;
}

}  // namespace tavrino
