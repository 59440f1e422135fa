// The text protocol between the page and the shell, kept apart from GTK so it is tested without
// a display. The page posts one JSON text per call, {"cmd": NAME, "args": {...}} for a command
// of the core or {"op": NAME, "args": {...}} for an operation of the shell; the answer is the
// result's JSON text, or a rejection with the error text. Events go to the page as a script
// that calls the page's delivery function with the event's name and its payload as JSON text.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrino::shell {

// The page's own origin; only its documents may use the bridge.
inline constexpr std::string_view kAppScheme = "tavrino";
inline constexpr std::string_view kAppOrigin = "tavrino://localhost";

// True for addresses on `origin` ("tavrino://localhost/..." exactly, nothing that merely
// begins with the same letters).
bool is_on_origin(std::string_view uri, std::string_view origin) noexcept;
inline bool is_app_origin(std::string_view uri) noexcept { return is_on_origin(uri, kAppOrigin); }

struct BridgeMessage {
    enum class Kind { Command, ShellOperation };
    Kind kind = Kind::Command;
    std::string name;
    std::string args_json = "{}";  // always a JSON object
};

// What a bridge message may be at most. Reading and writing JSON back recurses once per level,
// so a message nested without bound would overflow the main thread's stack.
inline constexpr std::size_t kMaxBridgeDepth = 512;
inline constexpr std::size_t kMaxBridgeBytes = std::size_t{256} << 20;  // 256 MiB

// Throws std::invalid_argument with a message for the page when the text is not a call, is
// longer than kMaxBridgeBytes or is nested deeper than kMaxBridgeDepth levels.
BridgeMessage parse_bridge_message(std::string_view text);

// `s` as a double-quoted JavaScript string literal that is safe inside any script text: quotes,
// backslashes, control characters, U+2028 and U+2029, and "<" are escaped, and bytes that are
// not UTF-8 become U+FFFD (the web view refuses a whole script that is not valid UTF-8).
std::string js_string_literal(std::string_view s);

// Makes `s` fit to cross into the page as a C text: bytes that are not UTF-8, and NUL bytes
// (which would cut the text short), become U+FFFD. Text that is already fit is left as it is.
void make_page_text(std::string& s);

struct PageEvent {
    std::string name;
    std::string payload_json;
    // Runs once the page has taken the event (or it was dropped); may be empty.
    std::function<void()> taken;
};

// One script that delivers the events in order; empty when there is nothing to deliver.
std::string event_delivery_script(const std::vector<PageEvent>& events);

// Events from any thread, handed to one consumer thread in the order they were pushed. The
// schedule callback runs (outside the lock) each time the queue turns from idle to busy; it must
// arrange one later call of take() on the consumer thread.
class OrderedEventQueue {
public:
    explicit OrderedEventQueue(std::function<void()> schedule) : schedule_(std::move(schedule)) {}

    void push(PageEvent event);
    std::vector<PageEvent> take();

private:
    std::mutex mu_;
    std::deque<PageEvent> queue_;
    bool scheduled_ = false;
    std::function<void()> schedule_;
};

}  // namespace tavrino::shell
