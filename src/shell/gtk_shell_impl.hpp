// The inside of the GTK shell, shared by its parts: window.cpp (the window, its menu and
// navigation), asset_scheme.cpp (the page's files), page_bridge.cpp (calls and events),
// shell_operations.cpp (the operations the page may call on the shell and their grants),
// dialogs.cpp (file and message dialogs, the URL opener), automation.cpp (WebDriver and the
// test hooks), single_copy.cpp (one copy per data folder) and app_end.cpp (ending by signal). Only the shell's own sources include it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_context.hpp"
#include "shell/bridge_message.hpp"
#include "shell/gtk_shell.hpp"

namespace tavrino::shell {

// Runs `fn` later on the GTK main thread, in the order of the calls.
void on_main_thread(std::function<void()> fn);

// `s` as a JSON string.
std::string json_string(std::string_view s);

// The text argument `key` of a shell operation; throws with a message for the page otherwise.
std::string text_arg(const nlohmann::json& args, const char* key, std::string_view op);

// Events to the page: queued from any thread, delivered in order on the main thread to the
// event names the page listens to.
class WindowEventSink final : public runtime::EventSink {
public:
    WindowEventSink();

    void emit(std::string_view event, std::string payload_json) override;
    // Taken when the script that delivers the event to the page has completed.
    void emit_tracked(std::string_view event, std::string payload_json, std::function<void()> taken) override;

    // Main thread only.
    void attach(WebKitWebView* view) { view_ = view; }
    void listen(const std::string& event, std::int64_t id) { listeners_[event].insert(id); }
    void unlisten(const std::string& event, std::int64_t id);
    // A new document has no listeners yet.
    void forget_listeners() { listeners_.clear(); }

private:
    void drain();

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
    // The page's first address; a page whose web process died is loaded again from it.
    std::string start_uri;
    // How many times the page's web process died.
    unsigned page_losses = 0;
    WebKitWebContext* web_context = nullptr;

    // Test hooks, used only under automation: the next dialogs' answers (a path, a cancel, or
    // "show the real dialog"), and what the asset scheme served and navigation refused.
    struct DialogAnswer {
        bool show = false;
        std::optional<std::string> path;
    };
    std::deque<DialogAnswer> open_answers, save_answers;
    std::vector<std::string> served, refused;

    // window.cpp
    void open_window();
    GtkWidget* build_menu_bar();
    void show_about();
    void toggle_maximize();
    // Closes the window (the app ends when it is gone), or ends the loop when there is none.
    void close_app();
    // The folder of the page's storage: $XDG_DATA_HOME/<identifier>.
    std::string data_folder() const;
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    void watch_web_process();
    void add_host_facts(WebKitUserContentManager* content);

    // asset_scheme.cpp
    void register_asset_scheme();

    // page_bridge.cpp
    void register_bridge(WebKitUserContentManager* content);
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void listen(const std::string& op, const nlohmann::json& args, const runtime::Reply& answer);
    void emit_from_page(const std::string& op, const nlohmann::json& args, const runtime::Reply& answer);

    // shell_operations.cpp: every operation the page may call on the shell goes through here.
    void shell_operation(const std::string& op, const nlohmann::json& args, const runtime::Reply& answer);

    // dialogs.cpp
    void file_dialog(bool saving, const nlohmann::json& args, const runtime::Reply& answer);
    void message_dialog(const std::string& op, const nlohmann::json& args, const runtime::Reply& answer);
    void open_url(const nlohmann::json& args, const runtime::Reply& answer);
    void reveal_item(const std::string& path, const runtime::Reply& answer);
    void launch_uri(const std::string& uri, const runtime::Reply& answer);

    // single_copy.cpp: one running copy per data folder. The lock is held until the process
    // ends; false when another copy holds it and was asked to show its window.
    int folder_lock = -1;
    int copy_listener = -1;
    bool claim_data_folder();
    void answer_later_copies();

    // app_end.cpp
    void end_on_signals();

    // automation.cpp
    void allow_automation();
    void queue_dialog_answer(const nlohmann::json& args, const runtime::Reply& answer);
    void report_served(const runtime::Reply& answer) const;
    void emit_bytes(const nlohmann::json& args, const runtime::Reply& answer);
    void fail_with_bytes(const nlohmann::json& args, const runtime::Reply& answer);
    void emit_from_threads(const nlohmann::json& args, const runtime::Reply& answer);
};

}  // namespace tavrino::shell
