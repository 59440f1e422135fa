#include "headless/headless_shell.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "util/json_writer.hpp"
#include "core/records.hpp"

namespace tavrino {

void LineWriter::write_line(const std::string& line) {
    std::lock_guard lk(mu_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

namespace {

class LineEventSink final : public runtime::EventSink {
public:
    explicit LineEventSink(std::shared_ptr<LineWriter> w) : writer_(std::move(w)) {}
    void emit(std::string_view event, std::string payload_json) override {
        JsonWriter w(payload_json.size() + event.size() + 32);
        w.begin_object().key("event").string(event).key("payload").raw(payload_json).end_object();
        writer_->write_line(w.str());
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

}  // namespace

HeadlessShell::HeadlessShell(std::istream& in, std::FILE* out)
    : in_(in), writer_(std::make_shared<LineWriter>(out)), sink_(std::make_shared<LineEventSink>(writer_)) {}

void HeadlessShell::handle_line(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    nlohmann::json call;
    try {
        call = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& e) {
        writer_->write_line(answer_line("null", false, std::string("input is not JSON: ") + e.what()));
        return;
    }
    std::string id_json = "null";
    if (call.is_object() && call.contains("id")) {
        JsonWriter w;
        write_json(w, call["id"]);
        id_json = w.take();
    }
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
        writer->write_line(answer_line(id_json, ok, payload));
    });
    Invocation inv{cmd, std::move(args), reply};
    if (!handler_ || !handler_(std::move(inv))) {
        reply.err("command " + cmd + " not found");
    }
}

void HeadlessShell::run_event_loop() {
    std::string line;
    while (std::getline(in_, line)) handle_line(line);
    runtime::wait_idle();
}

}  // namespace tavrino
