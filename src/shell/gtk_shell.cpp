#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_writer.hpp"
#include "core/records.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge_message.hpp"
#include "shell/platform_workarounds.hpp"

namespace tavrino::shell {
namespace {

constexpr const char* kHandlerName = "tavrino";
constexpr std::string_view kPageReadyEvent = "page-ready";

// Runs `fn` later on the GTK main thread, in the order of the calls. Always deferred through
// a source of the default context (g_main_context_invoke could run it on the calling thread
// while the main loop is not iterating).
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

std::string json_string(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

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

}  // namespace

// Events to the page: queued from any thread, delivered in order on the main thread to the
// event names the page listens to.
class WindowEventSink final : public runtime::EventSink {
public:
    WindowEventSink()
        : queue_([this] {
              on_main_thread([this] { drain(); });
          }) {}

    void emit(std::string_view event, std::string payload_json) override {
        queue_.push({std::string(event), std::move(payload_json)});
    }

    // Main thread only.
    void attach(WebKitWebView* view) { view_ = view; }
    void listen(const std::string& event, std::int64_t id) { listeners_[event].insert(id); }
    void unlisten(const std::string& event, std::int64_t id) {
        auto it = listeners_.find(event);
        if (it == listeners_.end()) return;
        it->second.erase(id);
        if (it->second.empty()) listeners_.erase(it);
    }
    // A new document has no listeners yet.
    void forget_listeners() { listeners_.clear(); }

private:
    void drain() {
        std::vector<PageEvent> events = queue_.take();
        if (!view_) return;
        std::vector<PageEvent> wanted;
        wanted.reserve(events.size());
        for (auto& e : events) {
            if (listeners_.count(e.name)) wanted.push_back(std::move(e));
        }
        std::string js = event_delivery_script(wanted);
        if (js.empty()) return;
        webkit_web_view_evaluate_javascript(view_, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    OrderedEventQueue queue_;
    WebKitWebView* view_ = nullptr;
    std::map<std::string, std::set<std::int64_t>> listeners_;
};

struct GtkShell::Impl {
    ShellOptions options;
    std::shared_ptr<AppState> state;
    InvokeHandler handler;
    std::shared_ptr<WindowEventSink> sink = std::make_shared<WindowEventSink>();
    std::unique_ptr<AppContext> context;
    bool opener_registered = false;
    bool dialogs_registered = false;

    std::string label;
    // Where the page comes from: the embedded assets, or the page server of a development build.
    std::string origin = std::string(kAppOrigin);
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;

    // Test hooks, used only under automation: the next dialogs' answers (a path, a cancel, or
    // "show the real dialog").
    struct DialogAnswer {
        bool show = false;
        std::optional<std::string> path;
    };
    std::deque<DialogAnswer> open_answers, save_answers;
    std::vector<std::string> served, refused;

    // ---- bridge --------------------------------------------------------------------------

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self) {
        static_cast<Impl*>(self)->handle_message(value, reply);
        return TRUE;
    }

    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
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

    // ---- shell operations ----------------------------------------------------------------

    void shell_operation(const std::string& op, const nlohmann::json& args, const runtime::Reply& answer) {
        if (op.rfind("automation.", 0) == 0 && options.automation) {
            automation_operation(op, args, answer);
            return;
        }
        const auto& perms = context->permissions;
        if (!perms.catalogue.knows_operation(op)) {
            answer.err("shell operation " + op + " not found");
            return;
        }
        if (!perms.allows(op, label)) {
            answer.err("shell operation " + op + " is not allowed in window " + label);
            return;
        }
        if (op == "event.listen" || op == "event.unlisten") {
            std::string event = text_arg(args, "event", op);
            std::int64_t id = args.contains("id") && args["id"].is_number_integer() ? args["id"].get<std::int64_t>() : 0;
            if (op == "event.listen") {
                sink->listen(event, id);
            } else {
                sink->unlisten(event, id);
            }
            answer.ok("null");
        } else if (op == "event.emit" || op == "event.emit_to") {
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
        } else if (op.rfind("dialog.", 0) == 0 && !dialogs_registered) {
            answer.err("the dialog service is not registered");
        } else if (op.rfind("opener.", 0) == 0 && !opener_registered) {
            answer.err("the opener service is not registered");
        } else if (op == "dialog.open" || op == "dialog.save") {
            file_dialog(op == "dialog.save", args, answer);
        } else if (op == "dialog.message" || op == "dialog.ask" || op == "dialog.confirm") {
            message_dialog(op, args, answer);
        } else if (op == "opener.open_url") {
            std::string url = text_arg(args, "url", op);
            if (!perms.url_in_opener_scope(url)) {
                answer.err("the opener may not open " + url);
                return;
            }
            launch_uri(url, answer);
        } else if (op == "opener.reveal_item_in_dir") {
            reveal_item(text_arg(args, "path", op), answer);
        } else if (op == "app.name") {
            answer.ok(json_string(context->package.product_name));
        } else if (op == "app.version") {
            answer.ok(json_string(context->package.version_text));
        } else if (op == "app.identifier") {
            answer.ok(json_string(context->package.identifier));
        } else if (op == "app.shell_version") {
            answer.ok(json_string(std::to_string(webkit_get_major_version()) + "." +
                                  std::to_string(webkit_get_minor_version()) + "." +
                                  std::to_string(webkit_get_micro_version())));
        } else if (op == "window.title") {
            answer.ok(json_string(gtk_window_get_title(GTK_WINDOW(window))));
        } else if (op == "window.list") {
            answer.ok("[" + json_string(label) + "]");
        } else if (op == "window.scale_factor") {
            answer.ok(std::to_string(gtk_widget_get_scale_factor(window)));
        } else if (op == "window.inner_size" || op == "webview.size") {
            GtkAllocation a;
            gtk_widget_get_allocation(GTK_WIDGET(view), &a);
            int scale = gtk_widget_get_scale_factor(window);
            answer.ok("{\"width\":" + std::to_string(a.width * scale) + ",\"height\":" +
                      std::to_string(a.height * scale) + "}");
        } else if (op == "window.is_maximized") {
            answer.ok(gtk_window_is_maximized(GTK_WINDOW(window)) ? "true" : "false");
        } else if (op == "window.is_focused") {
            answer.ok(gtk_window_is_active(GTK_WINDOW(window)) ? "true" : "false");
        } else if (op == "window.is_visible") {
            answer.ok(gtk_widget_is_visible(window) ? "true" : "false");
        } else if (op == "window.is_fullscreen" || op == "window.is_minimized") {
            GdkWindow* w = gtk_widget_get_window(window);
            GdkWindowState st = w ? gdk_window_get_state(w) : GdkWindowState(0);
            bool on = st & (op == "window.is_fullscreen" ? GDK_WINDOW_STATE_FULLSCREEN : GDK_WINDOW_STATE_ICONIFIED);
            answer.ok(on ? "true" : "false");
        } else if (op == "window.is_decorated") {
            answer.ok(gtk_window_get_decorated(GTK_WINDOW(window)) ? "true" : "false");
        } else if (op == "window.is_resizable" || op == "window.is_maximizable") {
            answer.ok(gtk_window_get_resizable(GTK_WINDOW(window)) ? "true" : "false");
        } else if (op == "window.is_minimizable" || op == "window.is_closable") {
            answer.ok("true");
        } else if (op == "window.is_enabled") {
            answer.ok(gtk_widget_is_sensitive(window) ? "true" : "false");
        } else if (op == "window.outer_size") {
            int w = 0, h = 0, scale = gtk_widget_get_scale_factor(window);
            gtk_window_get_size(GTK_WINDOW(window), &w, &h);
            answer.ok("{\"width\":" + std::to_string(w * scale) + ",\"height\":" + std::to_string(h * scale) + "}");
        } else if (op == "window.outer_position") {
            int x = 0, y = 0, scale = gtk_widget_get_scale_factor(window);
            gtk_window_get_position(GTK_WINDOW(window), &x, &y);
            answer.ok("{\"x\":" + std::to_string(x * scale) + ",\"y\":" + std::to_string(y * scale) + "}");
        } else if (op == "window.theme") {
            gboolean dark = FALSE;
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
            answer.ok(dark ? "\"dark\"" : "\"light\"");
        } else if (op == "window.internal_toggle_maximize") {
            if (gtk_window_is_maximized(GTK_WINDOW(window))) {
                gtk_window_unmaximize(GTK_WINDOW(window));
            } else {
                gtk_window_maximize(GTK_WINDOW(window));
            }
            answer.ok("null");
        } else {
            answer.err("shell operation " + op + " is not available in this shell");
        }
    }

    static std::string text_arg(const nlohmann::json& args, const char* key, const std::string& op) {
        if (!args.contains(key) || !args[key].is_string()) {
            throw std::runtime_error("shell operation " + op + " needs the text argument " + key);
        }
        return args[key].get<std::string>();
    }

    // Opens the folder that holds an existing item, and nothing else: were the "folder" a file,
    // this would open files, which the grants do not allow.
    void reveal_item(const std::string& path, const runtime::Reply& answer) {
        if (!g_path_is_absolute(path.c_str())) {
            answer.err("cannot reveal " + path + ": not an absolute path");
            return;
        }
        GFile* file = g_file_new_for_path(path.c_str());
        GFile* parent = g_file_get_parent(file);
        if (!g_file_query_exists(file, nullptr)) {
            answer.err("cannot reveal " + path + ": no such item");
        } else if (!parent ||
                   g_file_query_file_type(parent, G_FILE_QUERY_INFO_NONE, nullptr) != G_FILE_TYPE_DIRECTORY) {
            answer.err("cannot reveal " + path + ": it is not in a folder");
        } else {
            char* uri = g_file_get_uri(parent);
            launch_uri(uri, answer);
            g_free(uri);
        }
        if (parent) g_object_unref(parent);
        g_object_unref(file);
    }

    void launch_uri(const std::string& uri, const runtime::Reply& answer) {
        GError* err = nullptr;
        if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
            answer.ok("null");
        } else {
            answer.err(err ? err->message : "cannot open " + uri);
            if (err) g_error_free(err);
        }
    }

    void automation_operation(const std::string& op, const nlohmann::json& args, const runtime::Reply& answer) {
        if (op == "automation.dialog_answer") {
            std::string dialog = text_arg(args, "dialog", op);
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
        } else if (op == "automation.served") {
            JsonWriter w;
            w.begin_object().key("served").begin_array();
            for (const auto& s : served) w.string(s);
            w.end_array().key("refused").begin_array();
            for (const auto& s : refused) w.string(s);
            w.end_array().end_object();
            answer.ok(w.take());
        } else if (op == "automation.emit_bytes") {
            // Sends events whose payloads are given byte by byte (as numbers), so a test can send
            // what no page text can hold: bytes that are not UTF-8.
            std::string event = text_arg(args, "event", op);
            if (!args.contains("payloads") || !args["payloads"].is_array()) {
                throw std::runtime_error("shell operation " + op + " needs the array argument payloads");
            }
            for (const auto& p : args["payloads"]) {
                std::string bytes;
                for (const auto& b : p) bytes.push_back(static_cast<char>(b.get<int>()));
                sink->emit(event, std::move(bytes));
            }
            answer.ok("null");
        } else if (op == "automation.fail_with_bytes") {
            // Rejects the call with an error text given byte by byte, as a database or the system
            // may word one (another encoding, a NUL).
            if (!args.contains("bytes") || !args["bytes"].is_array()) {
                throw std::runtime_error("shell operation " + op + " needs the array argument bytes");
            }
            std::string bytes;
            for (const auto& b : args["bytes"]) bytes.push_back(static_cast<char>(b.get<int>()));
            answer.err(std::move(bytes));
        } else if (op == "automation.emit_from_threads") {
            // Sends `count` numbered events from each of `threads` worker threads, one after the
            // other, so a test sees events that did not start on the main thread.
            std::string event = text_arg(args, "event", op);
            int threads = args.value("threads", 1), count = args.value("count", 1);
            auto target = sink;
            std::thread([target, event, threads, count, answer] {
                for (int t = 0; t < threads; ++t) {
                    std::thread([&] {
                        for (int i = 0; i < count; ++i) {
                            target->emit(event, "{\"thread\":" + std::to_string(t) + ",\"seq\":" +
                                                    std::to_string(t * count + i) + "}");
                        }
                    }).join();
                }
                answer.ok("null");
            }).detach();
        } else {
            answer.err("shell operation " + op + " not found");
        }
    }

    // ---- dialogs -------------------------------------------------------------------------

    struct DialogJob {
        Impl* self;
        runtime::Reply answer;
        bool multiple;
    };

    void file_dialog(bool saving, const nlohmann::json& args, const runtime::Reply& answer) {
        bool multiple = !saving && args.value("multiple", false);
        bool directory = !saving && args.value("directory", false);
        auto& queued = saving ? save_answers : open_answers;
        if (options.automation) {
            // Under automation nobody is there to answer a real dialog: fail at once instead.
            if (queued.empty()) {
                answer.err(std::string("no answer queued for the ") + (saving ? "save-file" : "open-file") + " dialog");
                return;
            }
            DialogAnswer next = queued.front();
            queued.pop_front();
            if (!next.show) {
                if (!next.path) {
                    answer.ok("null");
                } else {
                    answer.ok(multiple ? "[" + json_string(*next.path) + "]" : json_string(*next.path));
                }
                return;
            }
        }
        std::string title = args.value("title", std::string(saving ? "Save File" : "Open File"));
        GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* native = gtk_file_chooser_native_new(
            title.c_str(), GTK_WINDOW(window), action, saving ? "_Save" : "_Open", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (args.contains("filters") && args["filters"].is_array()) {
            for (const auto& f : args["filters"]) {
                if (!f.is_object()) continue;
                GtkFileFilter* filter = gtk_file_filter_new();
                std::string name = f.value("name", std::string());
                if (!name.empty()) gtk_file_filter_set_name(filter, name.c_str());
                if (f.contains("extensions") && f["extensions"].is_array()) {
                    for (const auto& ext : f["extensions"]) {
                        if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
                    }
                }
                gtk_file_chooser_add_filter(chooser, filter);
            }
        }
        if (args.contains("defaultPath") && args["defaultPath"].is_string()) {
            std::string path = args["defaultPath"].get<std::string>();
            bool absolute = g_path_is_absolute(path.c_str());
            if (absolute && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
                gtk_file_chooser_set_current_folder(chooser, path.c_str());
            } else if (saving) {
                char* base = g_path_get_basename(path.c_str());
                if (absolute) {
                    char* dir = g_path_get_dirname(path.c_str());
                    gtk_file_chooser_set_current_folder(chooser, dir);
                    g_free(dir);
                }
                gtk_file_chooser_set_current_name(chooser, base);
                g_free(base);
            } else if (absolute) {
                gtk_file_chooser_set_filename(chooser, path.c_str());
            }
        }
        auto* job = new DialogJob{this, answer, multiple};
        g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                             auto* job = static_cast<DialogJob*>(data);
                             GtkFileChooser* c = GTK_FILE_CHOOSER(d);
                             if (response != GTK_RESPONSE_ACCEPT) {
                                 job->answer.ok("null");
                             } else if (job->multiple) {
                                 JsonWriter w;
                                 w.begin_array();
                                 GSList* files = gtk_file_chooser_get_filenames(c);
                                 for (GSList* l = files; l; l = l->next) w.string(static_cast<char*>(l->data));
                                 g_slist_free_full(files, g_free);
                                 w.end_array();
                                 job->answer.ok(w.take());
                             } else {
                                 char* name = gtk_file_chooser_get_filename(c);
                                 job->answer.ok(name ? json_string(name) : "null");
                                 g_free(name);
                             }
                             delete job;
                             g_object_unref(d);
                         }),
                         job);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    }

    void message_dialog(const std::string& op, const nlohmann::json& args, const runtime::Reply& answer) {
        std::string message = args.value("message", std::string());
        std::string title = args.value("title", context->package.product_name);
        std::string kind = args.value("kind", std::string("info"));
        GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                              : kind == "error" ? GTK_MESSAGE_ERROR
                                                : (op == "dialog.message" ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION);
        GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                              message.c_str());
        gtk_window_set_title(GTK_WINDOW(d), title.c_str());
        if (op == "dialog.message") {
            gtk_dialog_add_button(GTK_DIALOG(d), args.value("okLabel", std::string("_OK")).c_str(), GTK_RESPONSE_OK);
        } else {
            bool ask = op == "dialog.ask";
            gtk_dialog_add_button(GTK_DIALOG(d),
                                  args.value("cancelLabel", std::string(ask ? "_No" : "_Cancel")).c_str(),
                                  GTK_RESPONSE_CANCEL);
            gtk_dialog_add_button(GTK_DIALOG(d), args.value("okLabel", std::string(ask ? "_Yes" : "_OK")).c_str(),
                                  GTK_RESPONSE_OK);
        }
        gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
        auto* job = new DialogJob{this, answer, op != "dialog.message"};
        g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                             auto* job = static_cast<DialogJob*>(data);
                             // `multiple` stands for "answers a yes/no question" here.
                             job->answer.ok(job->multiple ? (response == GTK_RESPONSE_OK ? "true" : "false") : "null");
                             delete job;
                             gtk_widget_destroy(GTK_WIDGET(dlg));
                         }),
                         job);
        gtk_widget_show(d);
    }

    // ---- assets --------------------------------------------------------------------------

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
        static_cast<Impl*>(self)->serve(request);
    }

    void serve(WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        const UiAsset* asset = nullptr;
        if (uri && is_app_origin(uri) && path) asset = context->assets->find(path);
        if (options.automation) served.emplace_back(path ? path : "");
        GInputStream* stream;
        WebKitURISchemeResponse* response;
        if (!asset) {
            static const char kNotFound[] = "Not Found";
            stream = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr);
            response = webkit_uri_scheme_response_new(stream, sizeof kNotFound - 1);
            webkit_uri_scheme_response_set_status(response, 404, "Not Found");
            webkit_uri_scheme_response_set_content_type(response, "text/plain");
        } else {
            std::string* body;
            try {
                body = new std::string(decompress(*asset));
            } catch (const std::exception& e) {
                GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
                webkit_uri_scheme_request_finish_error(request, err);
                g_error_free(err);
                return;
            }
            GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                       [](gpointer p) { delete static_cast<std::string*>(p); }, body);
            gsize size = g_bytes_get_size(bytes);
            stream = g_memory_input_stream_new_from_bytes(bytes);
            g_bytes_unref(bytes);
            response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
            webkit_uri_scheme_response_set_status(response, 200, "OK");
            webkit_uri_scheme_response_set_content_type(response, asset->content_type);
        }
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    // ---- navigation ----------------------------------------------------------------------

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_on_origin(uri, impl->origin)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Other origins and new windows are refused.
        if (impl->options.automation) impl->refused.emplace_back(uri ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (impl->options.automation) {
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            impl->refused.emplace_back(uri ? uri : "");
        }
        return nullptr;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(self)->sink->forget_listeners();
    }

    // ---- automation ----------------------------------------------------------------------

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, impl->context->package.product_name.c_str());
        const auto& v = impl->context->package.version;
        webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                            static_cast<guint64>(v.patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                             return static_cast<Impl*>(self)->view;
                         }),
                         impl);
        // The session's end is the app's end: the driver does not stop what it started.
        g_signal_connect(session, "will-close", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                             auto* impl = static_cast<Impl*>(self);
                             if (impl->window) gtk_widget_destroy(impl->window);
                         }),
                         impl);
    }

    // ---- window --------------------------------------------------------------------------

    GtkWidget* menu_item(GtkWidget* menu, const char* text, std::function<void()> action) {
        GtkWidget* item = gtk_menu_item_new_with_mnemonic(text);
        auto* fn = new std::function<void()>(std::move(action));
        g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                  (*static_cast<std::function<void()>*>(data))();
                              }),
                              fn, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                              GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        return item;
    }

    GtkWidget* submenu(GtkWidget* bar, const char* text) {
        GtkWidget* top = gtk_menu_item_new_with_mnemonic(text);
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
        return menu;
    }

    void separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

    // The default application menu. It binds no shortcuts of its own: every key goes to the
    // page, which has its own shortcuts.
    GtkWidget* build_menu_bar() {
        GtkWidget* bar = gtk_menu_bar_new();
        auto edit = [this](const char* command) {
            return [this, command] { webkit_web_view_execute_editing_command(view, command); };
        };
        GtkWidget* app = submenu(bar, ("_" + context->package.product_name).c_str());
        menu_item(app, ("_About " + context->package.product_name).c_str(), [this] { show_about(); });
        separator(app);
        menu_item(app, "_Hide", [this] { gtk_window_iconify(GTK_WINDOW(window)); });
        separator(app);
        menu_item(app, "_Quit", [this] { gtk_widget_destroy(window); });

        GtkWidget* file = submenu(bar, "_File");
        menu_item(file, "_Close Window", [this] { gtk_widget_destroy(window); });

        GtkWidget* ed = submenu(bar, "_Edit");
        menu_item(ed, "_Undo", edit(WEBKIT_EDITING_COMMAND_UNDO));
        menu_item(ed, "_Redo", edit(WEBKIT_EDITING_COMMAND_REDO));
        separator(ed);
        menu_item(ed, "Cu_t", edit(WEBKIT_EDITING_COMMAND_CUT));
        menu_item(ed, "_Copy", edit(WEBKIT_EDITING_COMMAND_COPY));
        menu_item(ed, "_Paste", edit(WEBKIT_EDITING_COMMAND_PASTE));
        menu_item(ed, "Select _All", edit(WEBKIT_EDITING_COMMAND_SELECT_ALL));

        GtkWidget* vw = submenu(bar, "_View");
        menu_item(vw, "Toggle _Full Screen", [this] {
            GdkWindow* w = gtk_widget_get_window(window);
            bool full = w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN);
            full ? gtk_window_unfullscreen(GTK_WINDOW(window)) : gtk_window_fullscreen(GTK_WINDOW(window));
        });

        GtkWidget* win = submenu(bar, "_Window");
        menu_item(win, "_Minimize", [this] { gtk_window_iconify(GTK_WINDOW(window)); });
        menu_item(win, "_Zoom", [this] {
            gtk_window_is_maximized(GTK_WINDOW(window)) ? gtk_window_unmaximize(GTK_WINDOW(window))
                                                        : gtk_window_maximize(GTK_WINDOW(window));
        });
        return bar;
    }

    void show_about() {
        const auto& pkg = context->package;
        std::vector<const char*> authors;
        for (const auto& a : pkg.authors) authors.push_back(a.c_str());
        authors.push_back(nullptr);
        gtk_show_about_dialog(GTK_WINDOW(window), "program-name", pkg.product_name.c_str(), "version",
                              pkg.version_text.c_str(), "comments", pkg.description.c_str(), "authors",
                              authors.data(), "logo-icon-name", nullptr, nullptr);
    }

    void open_window() {
        const WindowConfig& cfg = context->window("main");
        label = cfg.label;
        const auto& pkg = context->package;
        g_set_prgname(pkg.identifier.c_str());
        g_set_application_name(pkg.product_name.c_str());

        // localStorage and the rest of the page's data live in a per-application directory
        // (XDG_DATA_HOME is honoured, so tests can point it elsewhere).
        std::string data_dir = std::string(g_get_user_data_dir()) + "/" + pkg.identifier;
        std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + pkg.identifier;
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
        web_context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

        webkit_web_context_register_uri_scheme(web_context, std::string(kAppScheme).c_str(), &on_scheme_request,
                                               this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

        if (options.automation) {
            webkit_web_context_set_automation_allowed(web_context, TRUE);
            g_signal_connect(web_context, "automation-started", G_CALLBACK(&on_automation_started), this);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                         G_CALLBACK(&on_script_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, std::getenv("TAVRINO_DEVTOOLS") != nullptr);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("TAVRINO_CONSOLE") != nullptr);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            options.automation ? TRUE : FALSE, nullptr));
        g_object_unref(content);
        g_object_unref(settings);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(&on_create), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), this);
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                             auto* impl = static_cast<Impl*>(self);
                             if (impl->window) gtk_widget_destroy(impl->window);
                         }),
                         this);
        sink->attach(view);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(window, label.c_str());
        gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
        const auto& icon = context->default_window_icon;
        GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
        g_bytes_unref(pixels);
        gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
        gtk_window_set_default_icon(pixbuf);  // for the dialogs too
        g_object_unref(pixbuf);

        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* bar = build_menu_bar();
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        // The inner size is the page's: the menu bar comes on top of it.
        int bar_min = 0, bar_nat = 0;
        gtk_widget_show_all(bar);
        gtk_widget_get_preferred_height(bar, &bar_min, &bar_nat);
        gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(cfg.width),
                                    static_cast<int>(cfg.height) + bar_nat);
        g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                             auto* impl = static_cast<Impl*>(self);
                             impl->window = nullptr;
                             impl->sink->attach(nullptr);
                             gtk_main_quit();
                         }),
                         this);

#ifdef TAVRINO_DEV_SERVER
        const auto& dev = context->build.dev_url;
        origin = dev.scheme + "://" + dev.host + ":" + std::to_string(dev.port);
#endif
        std::string start = origin + "/" + cfg.url;
        webkit_web_view_load_uri(view, start.c_str());
        gtk_widget_show_all(window);
        gtk_widget_grab_focus(GTK_WIDGET(view));
    }
};

GtkShell::GtkShell(ShellOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = options; }

// The GTK and WebKit objects live until the process ends.
GtkShell::~GtkShell() { (void)impl_.release(); }

void GtkShell::register_opener() { impl_->opener_registered = true; }
void GtkShell::register_dialogs() { impl_->dialogs_registered = true; }
void GtkShell::manage_state(std::shared_ptr<AppState> state) { impl_->state = std::move(state); }
void GtkShell::set_invoke_handler(InvokeHandler handler) { impl_->handler = std::move(handler); }
std::shared_ptr<runtime::EventSink> GtkShell::event_sink() { return impl_->sink; }

void GtkShell::build_context() { impl_->context = build_app_context(); }

void GtkShell::run_event_loop() {
    if (!impl_->context) throw std::runtime_error("the application context was not built");
    apply_platform_workarounds();
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    impl_->open_window();
    gtk_main();
}

}  // namespace tavrino::shell
