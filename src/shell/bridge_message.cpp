/*
 * Checks and splits the page's JSON calls on the way in, and orders and writes out events on the
 * way back. The limits on size and depth are applied to the raw text before the JSON parser sees
 * it. An event waits in the queue until the consumer takes the whole batch, which then becomes one
 * script with every name and payload written as a string literal. Only the queue holds shared
 * state, guarded by its mutex; the other functions work on their arguments alone.
 */
#include "shell/bridge_message.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "util/json_value.hpp"
#include "util/json_writer.hpp"
#include "util/utf8.hpp"

namespace tavrino::shell {
namespace {

// True when the JSON text opens more than `limit` arrays and objects inside one another. One
// pass without recursion; brackets inside strings do not count. Text that is not JSON is left
// to the parser.
bool nested_deeper_than(std::string_view text, std::size_t limit) noexcept {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so an escaped quote does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            // With a limit of 2, "[[[" returns true at the third bracket, while "[[],[]]" never
            // gets past depth 2.
            if (++depth > limit) return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            // The check on depth keeps an unmatched closing bracket from wrapping the unsigned
            // counter around.
            --depth;
        }
    }
    return false;
}

}  // namespace

bool is_on_origin(std::string_view uri, std::string_view origin) noexcept {
    // The size must be strictly greater so that the character after the origin exists; the bare
    // origin without a slash is therefore refused.
    return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/';
}

BridgeMessage parse_bridge_message(std::string_view text) {
    if (text.size() > kMaxBridgeBytes) {
        throw std::invalid_argument("the bridge message is longer than " + std::to_string(kMaxBridgeBytes >> 20) + " MiB");
    }
    if (nested_deeper_than(text, kMaxBridgeDepth)) {
        throw std::invalid_argument("the bridge message is nested deeper than " + std::to_string(kMaxBridgeDepth) +
                                    " levels");
    }
    nlohmann::json m;
    try {
        m = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        throw std::invalid_argument("the bridge message is not JSON");
    }
    if (!m.is_object()) throw std::invalid_argument("the bridge message is not a JSON object");
    BridgeMessage out;
    bool has_cmd = m.contains("cmd"), has_op = m.contains("op");
    // Equal flags mean that both keys are there or neither is.
    if (has_cmd == has_op) throw std::invalid_argument("the bridge message needs either \"cmd\" or \"op\"");
    const auto& name = has_cmd ? m["cmd"] : m["op"];
    if (!name.is_string()) throw std::invalid_argument("the name in a bridge message must be a text");
    out.kind = has_cmd ? BridgeMessage::Kind::Command : BridgeMessage::Kind::ShellOperation;
    out.name = name.get<std::string>();
    // Missing or null arguments keep the default "{}", so the receiver can count on an object.
    if (m.contains("args") && !m["args"].is_null()) {
        if (!m["args"].is_object()) throw std::invalid_argument("the arguments must be a JSON object");
        JsonWriter w;
        write_json(w, m["args"]);
        out.args_json = w.take();
    }
    return out;
}

std::string js_string_literal(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + s.size() / 8 + 2);
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            // Here continue moves on to the next character of the loop, past the handling below
            // the switch.
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            // Keeps "</script>" and "<!--" from appearing in the script text.
            case '<': out += "\\x3c"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            // Two hex digits, high half first: byte 0x1f becomes \x1f.
            out += hex[c >> 4];
            out += hex[c & 15];
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        std::size_t len = utf8::sequence_length(s, i);
        if (len == 0) {
            // Replaces this one byte only; the loop then tries the next byte as a new start.
            out += "\\ufffd";
        } else if (len == 3 && c == 0xe2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xa8 || static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
            // U+2028 and U+2029 end a line in older script grammars.
            out += static_cast<unsigned char>(s[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out.append(s.data() + i, len);
            // The loop's own ++i steps over the last byte of the sequence.
            i += len - 1;
        }
    }
    out += '"';
    return out;
}

void make_page_text(std::string& s) {
    std::size_t i = utf8::valid_prefix(s, utf8::Nul::replace);
    if (i == s.size()) return;
    std::string out(s, 0, i);
    out.reserve(s.size() + 8);
    utf8::append_replacing_invalid(out, std::string_view(s).substr(i), utf8::Nul::replace);
    s = std::move(out);
}

std::string event_delivery_script(const std::vector<PageEvent>& events) {
    if (events.empty()) return {};
    std::size_t n = 64;
    for (const auto& e : events) n += e.name.size() + e.payload_json.size() + 16;
    std::string js;
    js.reserve(n);
    // A page that has not set its delivery function yet gets nothing: the script returns and these
    // events are not kept for later.
    js += "(function(d){if(typeof d!=='function')return;";
    for (const auto& e : events) {
        js += "d(";
        js += js_string_literal(e.name);
        js += ',';
        js += js_string_literal(e.payload_json);
        js += ");";
    }
    js += "})(globalThis.__tavrinoDeliver);";
    return js;
}

// Only the first push after a take schedules: three pushes in a row call schedule_ once, and one
// take returns all three events.
void OrderedEventQueue::push(PageEvent event) {
    bool schedule = false;
    {
        std::lock_guard lk(mu_);
        queue_.push_back(std::move(event));
        if (!scheduled_) scheduled_ = schedule = true;
    }
    // Called after the lock is released, so a callback that reaches push or take does not deadlock
    // on mu_.
    if (schedule) schedule_();
}

std::vector<PageEvent> OrderedEventQueue::take() {
    std::lock_guard lk(mu_);
    std::vector<PageEvent> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    // Cleared under the same lock that empties the queue, so a later push schedules again and no
    // event is left waiting.
    scheduled_ = false;
    return out;
}

}  // namespace tavrino::shell
