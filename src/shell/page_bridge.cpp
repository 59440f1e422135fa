// The bridge: calls from the page (commands of the core and operations of the shell) and their
// answers, and the events that go to the page.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "util/json_value.hpp"
#include "util/json_writer.hpp"
#include "shell/gtk_shell_impl.hpp"

namespace tavrino::shell {
namespace {

constexpr const char* kHandlerName = "tavrino";
constexpr std::string_view kPageReadyEvent = "page-ready";

// The answer side of one script message, kept until the command's task answers.
struct PendingAnswer {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    PendingAnswer(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingAnswer() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    // Main thread only. The texts cross as C strings that the web view reads as UTF-8: an error
    // text from a database or the system may be in another encoding or hold a NUL.
    void answer(bool ok, std::string payload) {
        make_page_text(payload);
        if (ok) {
            JSCValue* v = jsc_value_new_string(js, payload.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
        } else {
            webkit_script_message_reply_return_error_message(reply, payload.c_str());
        }
    }
};

// A reply that may be answered from any thread; the answer reaches the page on the main thread.
runtime::Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* js) {
    auto pending = std::make_shared<PendingAnswer>(reply, js);
    return runtime::Reply([pending](bool ok, std::string payload) {
        on_main_thread([pending, ok, payload = std::move(payload)]() mutable { pending->answer(ok, std::move(payload)); });
    });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<GtkShell::Impl*>(self)->handle_message(value, reply);
    return TRUE;
}

}  // namespace

// Always deferred through a source of the default context (g_main_context_invoke could run it
// on the calling thread while the main loop is not iterating).
void on_main_thread(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

WindowEventSink::WindowEventSink()
    : queue_([this] {
          on_main_thread([this] { drain(); });
      }) {}

void WindowEventSink::emit(std::string_view event, std::string payload_json) {
    emit_tracked(event, std::move(payload_json), {});
}

void WindowEventSink::emit_tracked(std::string_view event, std::string payload_json, std::function<void()> taken) {
    queue_.push({std::string(event), std::move(payload_json), std::move(taken)});
}

void WindowEventSink::unlisten(const std::string& event, std::int64_t id) {
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) listeners_.erase(it);
}

namespace {

using TakenCallbacks = std::vector<std::function<void()>>;

void take_all(TakenCallbacks& callbacks) {
    for (auto& cb : callbacks) {
        if (cb) cb();
    }
}

// The script has run in the page (or failed, or the page went away): its events are taken.
void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        g_object_unref(value);
    }
    if (error) g_error_free(error);
    std::unique_ptr<TakenCallbacks> callbacks(static_cast<TakenCallbacks*>(data));
    take_all(*callbacks);
}

}  // namespace

void WindowEventSink::drain() {
    std::vector<PageEvent> events = queue_.take();
    TakenCallbacks dropped;
    auto delivering = std::make_unique<TakenCallbacks>();
    std::vector<PageEvent> wanted;
    wanted.reserve(events.size());
    for (auto& e : events) {
        const bool heard = view_ && listeners_.count(e.name);
        auto& taken = heard ? *delivering : dropped;
        if (e.taken) taken.push_back(std::move(e.taken));
        if (heard) wanted.push_back(std::move(e));
    }
    take_all(dropped);
    std::string js = event_delivery_script(wanted);
    if (js.empty()) return;
    // The senders of these events are paced by this script's completion.
    webkit_web_view_evaluate_javascript(view_, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        &on_delivered, delivering.release());
}

void GtkShell::Impl::register_bridge(WebKitUserContentManager* content) {
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(&on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
}

void GtkShell::Impl::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Only documents of the app's own origin may call; navigation is locked to it as well.
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_on_origin(uri, origin)) {
        webkit_script_message_reply_return_error_message(reply, "This page may not use the bridge");
        return;
    }
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "the bridge message must be JSON text");
        return;
    }
    char* text = jsc_value_to_string(value);
    BridgeMessage msg;
    try {
        msg = parse_bridge_message(text);
    } catch (const std::exception& e) {
        g_free(text);
        webkit_script_message_reply_return_error_message(reply, e.what());
        return;
    }
    g_free(text);
    runtime::Reply answer = make_reply(reply, jsc_value_get_context(value));
    if (msg.kind == BridgeMessage::Kind::Command) {
        std::string name = msg.name;
        Invocation call{std::move(msg.name), std::move(msg.args_json), answer};
        if (!handler || !handler(std::move(call))) answer.err("command " + name + " not found");
        return;
    }
    try {
        shell_operation(msg.name, nlohmann::json::parse(msg.args_json), answer);
    } catch (const std::exception& e) {
        answer.err(e.what());
    }
}

void GtkShell::Impl::listen(const std::string& op, const nlohmann::json& args, const runtime::Reply& answer) {
    std::string event = text_arg(args, "event", op);
    std::int64_t id = args.contains("id") && args["id"].is_number_integer() ? args["id"].get<std::int64_t>() : 0;
    if (op == "event.listen") {
        sink->listen(event, id);
    } else {
        sink->unlisten(event, id);
    }
    answer.ok("null");
}

void GtkShell::Impl::emit_from_page(const std::string& op, const nlohmann::json& args, const runtime::Reply& answer) {
    std::string event = text_arg(args, "event", op);
    if (op == "event.emit_to" && args.value("target", label) != label) {
        answer.ok("null");  // no other window to deliver to
        return;
    }
    // The page announces its first painted screen this way; start-up measurements read it.
    if (event == kPageReadyEvent && std::getenv("TAVRINO_REPORT_READY")) {
        std::fprintf(stderr, "tavrino: page ready\n");
    }
    JsonWriter w;
    write_json(w, args.contains("payload") ? args["payload"] : nlohmann::json());
    sink->emit(event, w.take());
    answer.ok("null");
}

}  // namespace tavrino::shell
