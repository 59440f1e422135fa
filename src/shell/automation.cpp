// Automation: the WebDriver session that drives the window in the end-to-end tests, and the
// test hooks it calls. None of it exists unless the app was started with --automation.
#include <stdexcept>
#include <thread>

#include "util/json_writer.hpp"
#include "shell/gtk_shell_impl.hpp"

namespace tavrino::shell {
namespace {

constexpr guint kSessionEndWaitMs = 300;

struct SessionEnd {
    GtkShell::Impl* impl;
    unsigned page_losses;
};

void on_session_end(WebKitAutomationSession*, gpointer self) {
    auto* impl = static_cast<GtkShell::Impl*>(self);
    auto* seen = new SessionEnd{impl, impl->page_losses};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kSessionEndWaitMs,
        [](gpointer data) -> gboolean {
            auto* end = static_cast<SessionEnd*>(data);
            if (end->impl->page_losses == end->page_losses && end->impl->window) gtk_widget_destroy(end->impl->window);
            return G_SOURCE_REMOVE;
        },
        seen, [](gpointer data) { delete static_cast<SessionEnd*>(data); });
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* impl = static_cast<GtkShell::Impl*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->context->package.product_name.c_str());
    const auto& v = impl->context->package.version;
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                         return static_cast<GtkShell::Impl*>(self)->view;
                     }),
                     impl);
    // The session's end is the app's end: the driver does not stop what it started. A session
    // also ends when the page's web process dies, and the page then comes back: the app stays.
    // That death is reported just after the session's end, so the decision waits a moment.
    g_signal_connect(session, "will-close", G_CALLBACK(&on_session_end), impl);
}

const nlohmann::json& array_arg(const nlohmann::json& args, const char* key, std::string_view op) {
    if (!args.contains(key) || !args[key].is_array()) {
        throw std::runtime_error("shell operation " + std::string(op) + " needs the array argument " + key);
    }
    return args[key];
}

// A byte string given as numbers, so a test can send what no page text can hold.
std::string bytes_of(const nlohmann::json& numbers) {
    std::string bytes;
    for (const auto& b : numbers) bytes.push_back(static_cast<char>(b.get<int>()));
    return bytes;
}

}  // namespace

void GtkShell::Impl::allow_automation() {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(&on_automation_started), this);
}

void GtkShell::Impl::queue_dialog_answer(const nlohmann::json& args, const runtime::Reply& answer) {
    std::string dialog = text_arg(args, "dialog", "automation.dialog_answer");
    DialogAnswer a;
    a.show = args.value("show", false);
    if (args.contains("path") && args["path"].is_string()) a.path = args["path"].get<std::string>();
    if (dialog == "open") {
        open_answers.push_back(a);
    } else if (dialog == "save") {
        save_answers.push_back(a);
    } else {
        throw std::runtime_error("no dialog " + dialog);
    }
    answer.ok("null");
}

void GtkShell::Impl::report_served(const runtime::Reply& answer) const {
    JsonWriter w;
    w.begin_object().key("served").begin_array();
    for (const auto& s : served) w.string(s);
    w.end_array().key("refused").begin_array();
    for (const auto& s : refused) w.string(s);
    w.end_array().end_object();
    answer.ok(w.take());
}

// Sends events whose payloads are given byte by byte: bytes that are not UTF-8, for one.
void GtkShell::Impl::emit_bytes(const nlohmann::json& args, const runtime::Reply& answer) {
    constexpr std::string_view op = "automation.emit_bytes";
    std::string event = text_arg(args, "event", op);
    for (const auto& p : array_arg(args, "payloads", op)) sink->emit(event, bytes_of(p));
    answer.ok("null");
}

// Rejects the call with an error text given byte by byte, as a database or the system may word
// one (another encoding, a NUL).
void GtkShell::Impl::fail_with_bytes(const nlohmann::json& args, const runtime::Reply& answer) {
    answer.err(bytes_of(array_arg(args, "bytes", "automation.fail_with_bytes")));
}

// Sends `count` numbered events from each of `threads` worker threads, one after the other, so
// a test sees events that did not start on the main thread.
void GtkShell::Impl::emit_from_threads(const nlohmann::json& args, const runtime::Reply& answer) {
    std::string event = text_arg(args, "event", "automation.emit_from_threads");
    int threads = args.value("threads", 1), count = args.value("count", 1);
    auto target = sink;
    std::thread([target, event, threads, count, answer] {
        for (int t = 0; t < threads; ++t) {
            std::thread([&] {
                for (int i = 0; i < count; ++i) {
                    target->emit(event, "{\"thread\":" + std::to_string(t) + ",\"seq\":" + std::to_string(t * count + i) + "}");
                }
            }).join();
        }
        answer.ok("null");
    }).detach();
}

}  // namespace tavrino::shell
