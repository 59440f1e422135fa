// The table of the operations the page may call on the shell: each name and its handler. The
// grants are checked once, before any handler runs (operation_table.hpp); the test hooks exist
// only under automation and are not part of the grants.
#include <array>

#include "util/json_writer.hpp"
#include "shell/gtk_shell_impl.hpp"
#include "shell/operation_table.hpp"

namespace tavrino::shell {
namespace {

using Impl = GtkShell::Impl;
using Json = nlohmann::json;
using Reply = runtime::Reply;
using Operation = ShellOperation<Impl>;

std::string flag(bool on) { return on ? "true" : "false"; }
GtkWindow* win(Impl& s) { return GTK_WINDOW(s.window); }
int scale(Impl& s) { return gtk_widget_get_scale_factor(s.window); }
bool window_state(Impl& s, GdkWindowState which) {
    GdkWindow* w = gtk_widget_get_window(s.window);
    return w && (gdk_window_get_state(w) & which);
}
std::string size_json(int width, int height) {
    return "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}";
}
void view_size(Impl& s, const Json&, const Reply& a) {
    GtkAllocation r;
    gtk_widget_get_allocation(GTK_WIDGET(s.view), &r);
    a.ok(size_json(r.width * scale(s), r.height * scale(s)));
}
void yes(Impl&, const Json&, const Reply& a) { a.ok("true"); }
void resizable(Impl& s, const Json&, const Reply& a) { a.ok(flag(gtk_window_get_resizable(win(s)))); }

constexpr auto kOperations = std::to_array<Operation>({
    // events
    {"event.listen", [](Impl& s, const Json& args, const Reply& a) { s.listen("event.listen", args, a); }},
    {"event.unlisten", [](Impl& s, const Json& args, const Reply& a) { s.listen("event.unlisten", args, a); }},
    {"event.emit", [](Impl& s, const Json& args, const Reply& a) { s.emit_from_page("event.emit", args, a); }},
    {"event.emit_to", [](Impl& s, const Json& args, const Reply& a) { s.emit_from_page("event.emit_to", args, a); }},
    // dialogs and the opener
    {"dialog.open", [](Impl& s, const Json& args, const Reply& a) { s.file_dialog(false, args, a); }},
    {"dialog.save", [](Impl& s, const Json& args, const Reply& a) { s.file_dialog(true, args, a); }},
    {"dialog.message", [](Impl& s, const Json& args, const Reply& a) { s.message_dialog("dialog.message", args, a); }},
    {"dialog.ask", [](Impl& s, const Json& args, const Reply& a) { s.message_dialog("dialog.ask", args, a); }},
    {"dialog.confirm", [](Impl& s, const Json& args, const Reply& a) { s.message_dialog("dialog.confirm", args, a); }},
    {"opener.open_url", [](Impl& s, const Json& args, const Reply& a) { s.open_url(args, a); }},
    {"opener.reveal_item_in_dir",
     [](Impl& s, const Json& args, const Reply& a) { s.reveal_item(text_arg(args, "path", "opener.reveal_item_in_dir"), a); }},
    // the application
    {"app.name", [](Impl& s, const Json&, const Reply& a) { a.ok(json_string(s.context->package.product_name)); }},
    {"app.version", [](Impl& s, const Json&, const Reply& a) { a.ok(json_string(s.context->package.version_text)); }},
    {"app.identifier", [](Impl& s, const Json&, const Reply& a) { a.ok(json_string(s.context->package.identifier)); }},
    {"app.shell_version",
     [](Impl&, const Json&, const Reply& a) {
         a.ok(json_string(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                          "." + std::to_string(webkit_get_micro_version())));
     }},
    // the window and its view
    {"window.title", [](Impl& s, const Json&, const Reply& a) { a.ok(json_string(gtk_window_get_title(win(s)))); }},
    {"window.list", [](Impl& s, const Json&, const Reply& a) { a.ok("[" + json_string(s.label) + "]"); }},
    {"window.scale_factor", [](Impl& s, const Json&, const Reply& a) { a.ok(std::to_string(scale(s))); }},
    {"window.inner_size", &view_size},
    {"webview.size", &view_size},
    {"window.is_maximized", [](Impl& s, const Json&, const Reply& a) { a.ok(flag(gtk_window_is_maximized(win(s)))); }},
    {"window.is_focused", [](Impl& s, const Json&, const Reply& a) { a.ok(flag(gtk_window_is_active(win(s)))); }},
    {"window.is_visible", [](Impl& s, const Json&, const Reply& a) { a.ok(flag(gtk_widget_is_visible(s.window))); }},
    {"window.is_fullscreen",
     [](Impl& s, const Json&, const Reply& a) { a.ok(flag(window_state(s, GDK_WINDOW_STATE_FULLSCREEN))); }},
    {"window.is_minimized",
     [](Impl& s, const Json&, const Reply& a) { a.ok(flag(window_state(s, GDK_WINDOW_STATE_ICONIFIED))); }},
    {"window.is_decorated", [](Impl& s, const Json&, const Reply& a) { a.ok(flag(gtk_window_get_decorated(win(s)))); }},
    {"window.is_resizable", &resizable},
    {"window.is_maximizable", &resizable},
    {"window.is_minimizable", &yes},
    {"window.is_closable", &yes},
    {"window.is_enabled", [](Impl& s, const Json&, const Reply& a) { a.ok(flag(gtk_widget_is_sensitive(s.window))); }},
    {"window.outer_size",
     [](Impl& s, const Json&, const Reply& a) {
         int w = 0, h = 0;
         gtk_window_get_size(win(s), &w, &h);
         a.ok(size_json(w * scale(s), h * scale(s)));
     }},
    {"window.outer_position",
     [](Impl& s, const Json&, const Reply& a) {
         int x = 0, y = 0;
         gtk_window_get_position(win(s), &x, &y);
         a.ok("{\"x\":" + std::to_string(x * scale(s)) + ",\"y\":" + std::to_string(y * scale(s)) + "}");
     }},
    {"window.theme",
     [](Impl&, const Json&, const Reply& a) {
         gboolean dark = FALSE;
         g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
         a.ok(dark ? "\"dark\"" : "\"light\"");
     }},
    {"window.internal_toggle_maximize",
     [](Impl& s, const Json&, const Reply& a) {
         s.toggle_maximize();
         a.ok("null");
     }},
});

// Under automation only: what the end-to-end tests need of the shell.
constexpr auto kTestHooks = std::to_array<Operation>({
    {"automation.dialog_answer", [](Impl& s, const Json& args, const Reply& a) { s.queue_dialog_answer(args, a); }},
    {"automation.served", [](Impl& s, const Json&, const Reply& a) { s.report_served(a); }},
    {"automation.emit_bytes", [](Impl& s, const Json& args, const Reply& a) { s.emit_bytes(args, a); }},
    {"automation.fail_with_bytes", [](Impl& s, const Json& args, const Reply& a) { s.fail_with_bytes(args, a); }},
    {"automation.emit_from_threads", [](Impl& s, const Json& args, const Reply& a) { s.emit_from_threads(args, a); }},
});

}  // namespace

std::string json_string(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

std::string text_arg(const nlohmann::json& args, const char* key, std::string_view op) {
    if (!args.contains(key) || !args[key].is_string()) {
        throw std::runtime_error("shell operation " + std::string(op) + " needs the text argument " + key);
    }
    return args[key].get<std::string>();
}

void GtkShell::Impl::shell_operation(const std::string& op, const nlohmann::json& args, const runtime::Reply& answer) {
    if (options.automation && op.starts_with("automation.")) {
        if (const Operation* hook = find_operation<Impl>(kTestHooks, op)) {
            hook->run(*this, args, answer);
        } else {
            answer.err("shell operation " + op + " not found");
        }
        return;
    }
    const Operation* entry = find_operation<Impl>(kOperations, op);
    if (auto why = refusal(context->permissions, label, {dialogs_registered, opener_registered}, op, entry != nullptr)) {
        answer.err(*why);
        return;
    }
    entry->run(*this, args, answer);
}

}  // namespace tavrino::shell
