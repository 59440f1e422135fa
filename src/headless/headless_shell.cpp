#include "headless/headless_shell.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "util/json_value.hpp"
#include "util/json_writer.hpp"

namespace tavrino {

void LineWriter::write_line(const std::string& line) { write_line({std::string_view(line)}); }

void LineWriter::write_line(std::initializer_list<std::string_view> parts) {
    std::lock_guard lk(mu_);
    for (std::string_view p : parts) std::fwrite(p.data(), 1, p.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

namespace {

class LineEventSink final : public runtime::EventSink {
public:
    explicit LineEventSink(std::shared_ptr<LineWriter> w) : writer_(std::move(w)) {}
    void emit(std::string_view event, std::string payload_json) override {
        // {"event":E,"payload":P}: the payload goes out as it is, not copied into the line.
        JsonWriter head(event.size() + 32);
        head.begin_object().key("event").string(event).key("payload");
        writer_->write_line({head.str(), payload_json, "}"});
    }

private:
    std::shared_ptr<LineWriter> writer_;
};

std::string answer_line(const std::string& id_json, bool ok, const std::string& payload) {
    JsonWriter w(payload.size() + id_json.size() + 24);
    w.begin_object().key("id").raw(id_json);
    if (ok) {
        w.key("ok").raw(payload);
    } else {
        w.key("err").string(payload);
    }
    w.end_object();
    return w.take();
}

// {"id":I,"ok":P}: a result goes out as it is, not copied into the line.
void write_answer(LineWriter& out, const std::string& id_json, bool ok, const std::string& payload) {
    if (!ok) {
        out.write_line(answer_line(id_json, false, payload));
        return;
    }
    JsonWriter head(id_json.size() + 16);
    head.begin_object().key("id").raw(id_json).key("ok");
    out.write_line({head.str(), payload, "}"});
}

}  // namespace

HeadlessShell::HeadlessShell(std::istream& in, std::FILE* out)
    : in_(in), writer_(std::make_shared<LineWriter>(out)), sink_(std::make_shared<LineEventSink>(writer_)) {}

void HeadlessShell::handle_line(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    nlohmann::json call;
    try {
        call = read_call_json(line);
    } catch (const CallLimitError& e) {
        // The id is answered when it is itself within the limits.
        const std::string id = line.size() > kMaxCallBytes ? "null" : shallow_call_id(line);
        writer_->write_line(answer_line(id, false, e.what()));
        return;
    } catch (const nlohmann::json::exception& e) {
        writer_->write_line(answer_line("null", false, std::string("input is not JSON: ") + e.what()));
        return;
    }
    // The id goes back as the caller wrote it: read again as JSON it could change (a number past
    // 64 bits becomes a rounded float).
    std::string id_json = shallow_call_id(line);
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
        writer_->write_line(answer_line(id_json, false, "a call needs \"cmd\" with the command's name"));
        return;
    }
    std::string cmd = call["cmd"].get<std::string>();
    std::string args = "{}";
    if (call.contains("args")) {
        JsonWriter w;
        write_json(w, call["args"]);
        args = w.take();
    }
    auto writer = writer_;
    runtime::Reply reply([writer, id_json](bool ok, std::string payload) {
        write_answer(*writer, id_json, ok, payload);
    });
    Invocation inv{cmd, std::move(args), reply};
    if (!handler_ || !handler_(std::move(inv))) {
        reply.err("command " + cmd + " not found");
    }
}

namespace {

// One line of at most `limit` bytes; a longer one is read to its end but not kept, and
// `too_long` is set. False at the end of the input.
bool read_line(std::istream& in, std::string& line, std::size_t limit, bool& too_long) {
    line.clear();
    too_long = false;
    std::streambuf* sb = in.rdbuf();
    bool any = false;
    for (;;) {
        int c = sb->sbumpc();
        if (c == std::char_traits<char>::eof()) return any;
        any = true;
        if (c == '\n') return true;
        if (too_long) continue;
        if (line.size() == limit) {
            too_long = true;
            std::string().swap(line);
            continue;
        }
        line.push_back(static_cast<char>(c));
    }
}

}  // namespace

void HeadlessShell::run_event_loop() {
    std::string line;
    bool too_long = false;
    while (read_line(in_, line, kMaxCallBytes, too_long)) {
        if (too_long) {
            writer_->write_line(answer_line("null", false, kCallTooLongMessage));
            continue;
        }
        handle_line(line);
    }
    runtime::wait_idle();
}

}  // namespace tavrino
