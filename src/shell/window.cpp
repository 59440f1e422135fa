// The window: its menu bar, its view of the page, and navigation locked to the app's origin.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "shell/gtk_shell_impl.hpp"
#include "shell/platform_workarounds.hpp"

namespace tavrino::shell {
namespace {

// Hands the action over to the menu item: it is moved to the heap, run on each "activate", and
// deleted by the notify function once the signal handler goes away with the item. Callers need not
// keep it, but whatever it captures must outlive the item.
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

// Returns the inner menu, not the top-level entry, so the result can be passed straight to
// menu_item and separator as their parent.
GtkWidget* submenu(GtkWidget* bar, const char* text) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(text);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    return menu;
}

void separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

const char* ending_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated";
    }
    // Reached by a value the switch has no case for, so the log line in watch_web_process still
    // gets a text.
    return "unknown reason";
}

}  // namespace

// The default application menu. It binds no shortcuts of its own: every key goes to the
// page, which has its own shortcuts.
GtkWidget* GtkShell::Impl::build_menu_bar() {
    GtkWidget* bar = gtk_menu_bar_new();
    // Makes one callback per editing command. Only the pointer to the command name is captured,
    // which is enough because WebKit's command names are string literals.
    auto edit = [this](const char* command) {
        return [this, command] { webkit_web_view_execute_editing_command(view, command); };
    };
    GtkWidget* app = submenu(bar, ("_" + context->package.product_name).c_str());
    menu_item(app, ("_About " + context->package.product_name).c_str(), [this] { show_about(); });
    separator(app);
    menu_item(app, "_Hide", [this] { gtk_window_iconify(GTK_WINDOW(window)); });
    separator(app);
    // Quitting goes through the window: its "destroy" handler, connected in open_window, ends the
    // main loop. Close Window below takes the same path.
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
        // The state is read from the GDK window, which does not exist before the widget is
        // realized. In that case the window counts as not full screen and the item asks for full
        // screen.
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

void GtkShell::Impl::show_about() {
    const auto& pkg = context->package;
    std::vector<const char*> authors;
    for (const auto& a : pkg.authors) authors.push_back(a.c_str());
    // GTK reads the authors as a null-terminated array, so two authors make three entries and an
    // empty list is just the terminator. The pointers refer to strings owned by the package, which
    // stay put during the call.
    authors.push_back(nullptr);
    gtk_show_about_dialog(GTK_WINDOW(window), "program-name", pkg.product_name.c_str(), "version",
                          pkg.version_text.c_str(), "comments", pkg.description.c_str(), "authors",
                          authors.data(), "logo-icon-name", nullptr, nullptr);
}

// Builds from the inside out: the web context first, then the content manager and settings, then
// the view that takes all three, then the window around it. Loading starts last, so the signal
// handlers, the injected script and the sink are in place before the page runs.
void GtkShell::Impl::open_window() {
    const WindowConfig& cfg = context->window("main");
    label = cfg.label;
    const auto& pkg = context->package;
    g_set_prgname(pkg.identifier.c_str());
    g_set_application_name(pkg.product_name.c_str());

    // localStorage and the rest of the page's data live in a per-application directory
    // (XDG_DATA_HOME is honoured, so tests can point it elsewhere).
    std::string data_dir = data_folder();
    std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + pkg.identifier;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    // Done after web_context exists and before a view is created in it.
    register_asset_scheme();
    if (options.automation) allow_automation();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    register_bridge(content);
    add_host_facts(content);

    WebKitSettings* settings = webkit_settings_new();
    // Only the presence of the variable counts: TAVRINO_DEVTOOLS=0 turns the tools on as well.
    // TAVRINO_CONSOLE works the same way.
    webkit_settings_set_enable_developer_extras(settings, std::getenv("TAVRINO_DEVTOOLS") != nullptr);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("TAVRINO_CONSOLE") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    apply_view_workarounds(settings);

    // The context, the content manager and the automation flag can only be given at construction,
    // hence g_object_new with properties. The view keeps its own references, so the local ones to
    // the content manager and settings are dropped right after.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content, "settings", settings, "is-controlled-by-automation",
                                        options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(&on_create), this);
    // Once a load is committed, the previous page's scripts are gone, so the listeners it
    // registered are forgotten before the new page adds its own. This covers an ordinary reload
    // too.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(self)->sink->forget_listeners();
                     }),
                     this);
    // Emitted when the page closes itself from script. The window pointer is tested because the
    // "destroy" handler may already have cleared it.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         auto* impl = static_cast<Impl*>(self);
                         if (impl->window) gtk_widget_destroy(impl->window);
                     }),
                     this);
    sink->attach(view);
    watch_web_process();

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, label.c_str());
    gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
    const auto& icon = context->default_window_icon;
    // The bytes are not copied: the icon's pixels in context must stay alive and unchanged while
    // the pixbuf is in use. Rows are tightly packed at four bytes per pixel, so a 32 by 32 icon
    // has a row stride of 128 bytes and needs 4096 bytes in total.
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
    // The bar must be visible before it is measured, since hidden widgets ask for no height. With
    // a configured height of 800 and a natural bar height of 25, the window opens 825 high.
    gtk_widget_show_all(bar);
    gtk_widget_get_preferred_height(bar, &bar_min, &bar_nat);
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(cfg.width),
                                static_cast<int>(cfg.height) + bar_nat);
    // The common end of every path that destroys the window. Clearing the pointer tells later
    // callbacks that the window is gone, and detaching the sink keeps it from using a view that is
    // being torn down with it.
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
    // Kept as a member because watch_web_process builds the reload address from it.
    start_uri = origin + "/" + cfg.url;
    webkit_web_view_load_uri(view, start_uri.c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

// What the page cannot find out for itself: the machine's memory, which bounds the rows a result
// may hold in the page.
void GtkShell::Impl::add_host_facts(WebKitUserContentManager* content) {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, and the page then sees memoryBytes as 0. The cast comes
    // before the multiplication so that it is done in unsigned long long: 4194304 pages of 4096
    // bytes give 17179869184.
    unsigned long long bytes = pages > 0 && page_size > 0 ? static_cast<unsigned long long>(pages) * page_size : 0;
    std::string js = "Object.defineProperty(globalThis,'__tavrinoHost',{value:Object.freeze({memoryBytes:" +
                     std::to_string(bytes) + "})});";
    // Injected at document start, so the value exists before the page's own scripts run, and again
    // on every load, including the reload after a lost web process. Subframes do not get it.
    WebKitUserScript* script = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// A web process that dies (a crash in its renderer, the system's memory killer) would leave a
// blank window: the page is loaded again in a fresh one, and told so by its address. The core,
// its connections and its tasks live in this process and go on untouched.
void GtkShell::Impl::watch_web_process() {
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer self) {
                         auto* impl = static_cast<Impl*>(self);
                         // Counted before the window test, so a loss during closing is included.
                         ++impl->page_losses;
                         // Events for the dead page are dropped until the new one listens.
                         impl->sink->forget_listeners();
                         if (!impl->window) return;  // the window is closing
                         // Built from start_uri, not from the view's current address, so repeated
                         // losses give the same address each time and do not pile up parameters.
                         std::string again = impl->start_uri + "?reloaded=1";
                         webkit_web_view_load_uri(v, again.c_str());
                         std::fprintf(stderr, "tavrino: web process ended (%s); page reloaded\n", ending_reason(reason));
                         std::fflush(stderr);
                     }),
                     this);
}

// With a window, its "destroy" handler quits the main loop; without one, nothing else would, so it
// is quit directly.
void GtkShell::Impl::close_app() {
    if (window) {
        gtk_widget_destroy(window);
    } else {
        gtk_main_quit();
    }
}

// Used by both claim_data_folder and open_window, which keeps the lock and the page's storage in
// the same folder.
std::string GtkShell::Impl::data_folder() const {
    return std::string(g_get_user_data_dir()) + "/" + context->package.identifier;
}

// Asks GTK for the current state instead of keeping a flag, so a change made through the window
// manager is taken into account.
void GtkShell::Impl::toggle_maximize() {
    if (gtk_window_is_maximized(GTK_WINDOW(window))) {
        gtk_window_unmaximize(GTK_WINDOW(window));
    } else {
        gtk_window_maximize(GTK_WINDOW(window));
    }
}

gboolean GtkShell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // Must come before the cast below: a response decision is not a navigation decision. FALSE
    // leaves it to WebKit's default handling, while TRUE further down means the decision was made
    // here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // Both conditions are needed: a request for a new window is refused even for the app's own
    // origin, and so is a navigation without an address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_on_origin(uri, impl->origin)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Other origins and new windows are refused.
    if (impl->options.automation) impl->refused.emplace_back(uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Returning null tells WebKit that no view was made, so the page's request to open a window comes
// to nothing. Under automation the address is added to the same list that on_decide_policy fills,
// as an empty string if there is none.
GtkWidget* GtkShell::Impl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->options.automation) {
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        impl->refused.emplace_back(uri ? uri : "");
    }
    return nullptr;
}

}  // namespace tavrino::shell
