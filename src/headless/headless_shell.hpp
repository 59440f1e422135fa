// The headless front door: a shell without a window for tests and benchmarks. It reads one call
// per line from an input stream, {"id": ANY, "cmd": NAME, "args": OBJECT}, dispatches it exactly
// as the window would, and writes one JSON line per answer ({"id": SAME, "ok": VALUE} or
// {"id": SAME, "err": TEXT}) and per event ({"event": NAME, "payload": PAYLOAD}).
#pragma once

#include <cstdio>
#include <istream>
#include <memory>
#include <initializer_list>
#include <mutex>
#include <string_view>

#include "lib/shell.hpp"

namespace tavrino {

class LineWriter {
public:
    explicit LineWriter(std::FILE* out) : out_(out) {}
    void write_line(const std::string& line);
    // One line from its pieces, written one after another (a large answer is not copied into
    // a line of its own first).
    void write_line(std::initializer_list<std::string_view> parts);

private:
    std::mutex mu_;
    std::FILE* out_;
};

class HeadlessShell final : public Shell {
public:
    HeadlessShell(std::istream& in, std::FILE* out);

    void register_opener() override {}
    void register_dialogs() override {}
    void manage_state(std::shared_ptr<AppState> state) override { state_ = std::move(state); }
    void set_invoke_handler(InvokeHandler handler) override { handler_ = std::move(handler); }
    std::shared_ptr<runtime::EventSink> event_sink() override { return sink_; }
    void build_context() override {}
    // Reads calls until end of input, then waits for every task it started.
    void run_event_loop() override;

    // Handles one input line (exposed for tests).
    void handle_line(const std::string& line);

private:
    std::istream& in_;
    std::shared_ptr<LineWriter> writer_;
    std::shared_ptr<runtime::EventSink> sink_;
    std::shared_ptr<AppState> state_;
    InvokeHandler handler_;
};

}  // namespace tavrino
