#include "shell/permissions.hpp"

#include <stdexcept>

namespace tavrino::shell {

bool glob_match(std::string_view p, std::string_view t) noexcept {
    std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

WindowPattern::WindowPattern(std::string pattern) : pattern_(std::move(pattern)) {
    if (pattern_.empty()) throw std::runtime_error("empty window pattern");
    for (char c : pattern_) {
        if (static_cast<unsigned char>(c) < 0x20) throw std::runtime_error("malformed window pattern");
    }
}

const Permission* Catalogue::find(std::string_view id) const noexcept {
    for (const auto& p : permissions) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

bool Catalogue::knows_operation(std::string_view op) const noexcept {
    for (const auto& p : permissions) {
        for (const auto& o : p.operations) {
            if (o == op) return true;
        }
    }
    return false;
}

std::set<std::string> PermissionSet::granted_operations(std::string_view label) const {
    std::set<std::string> allowed, denied;
    for (const auto& cap : capabilities) {
        bool applies = false;
        for (const auto& w : cap.windows) applies = applies || w.matches(label);
        if (!applies) continue;
        for (const auto& id : cap.permissions) {
            const Permission* p = catalogue.find(id);
            if (!p) continue;
            (p->deny ? denied : allowed).insert(p->operations.begin(), p->operations.end());
        }
    }
    for (const auto& d : denied) allowed.erase(d);
    return allowed;
}

bool PermissionSet::allows(std::string_view op, std::string_view label) const {
    return granted_operations(label).count(std::string(op)) > 0;
}

bool PermissionSet::url_in_opener_scope(std::string_view url) const noexcept {
    for (const auto& pattern : opener_url_scope) {
        if (glob_match(pattern, url)) return true;
    }
    return false;
}

namespace {

struct ServiceOps {
    const char* service;
    std::vector<const char*> granted;      // in the service's default set
    std::vector<const char*> not_granted;  // in the catalogue only
};

// Operation names are "service.operation".
const std::vector<ServiceOps>& services() {
    static const std::vector<ServiceOps> list = {
        {"app",
         {"name", "version", "identifier", "bundle_type", "shell_version", "register_listener",
          "remove_listener"},
         {"show", "hide", "set_theme"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
        {"menu",
         {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
          "popup", "text", "set_text", "is_enabled", "set_enabled", "is_checked", "set_checked",
          "set_accelerator", "set_icon", "set_as_app_menu", "set_as_window_menu", "set_as_help_menu",
          "set_as_windows_menu"},
         {}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"},
         {}},
        {"resources", {"close"}, {}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_tooltip", "set_title", "set_visible", "set_temp_dir_path", "set_show_menu_on_left_click"},
         {}},
        {"webview",
         {"list", "position", "size", "toggle_devtools"},
         {"create", "print", "reparent", "set_focus", "set_position", "set_size", "set_zoom", "close"}},
        {"window",
         {"list", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
          "is_always_on_top", "title", "current_monitor", "primary_monitor", "monitor_from_point",
          "available_monitors", "cursor_position", "theme", "internal_toggle_maximize"},
         {"create", "center", "close", "destroy", "hide", "show", "maximize", "minimize", "unmaximize",
          "unminimize", "set_title", "set_size", "set_position", "set_fullscreen", "set_focus",
          "set_icon", "set_decorations", "set_always_on_top", "start_dragging", "set_resizable"}},
        {"dialog", {"ask", "confirm", "message", "open", "save"}, {}},
        {"opener", {"open_url", "reveal_item_in_dir"}, {"open_path"}},
    };
    return list;
}

}  // namespace

PermissionSet application_permissions() {
    PermissionSet set;
    auto& cat = set.catalogue;
    for (const auto& s : services()) {
        cat.services.emplace_back(s.service);
        Permission def{std::string(s.service) + ".default", false, {}};
        auto add = [&](const char* op, bool granted) {
            std::string name = std::string(s.service) + "." + op;
            cat.permissions.push_back({name + ".allow", false, {name}});
            cat.permissions.push_back({name + ".deny", true, {name}});
            if (granted) def.operations.push_back(name);
        };
        for (const char* op : s.granted) add(op, true);
        for (const char* op : s.not_granted) add(op, false);
        cat.permissions.push_back(std::move(def));
    }
    // The shell core's default set gathers the defaults of its own services.
    Permission core{"core.default", false, {}};
    for (const char* s : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"}) {
        const Permission* d = cat.find(std::string(s) + ".default");
        core.operations.insert(core.operations.end(), d->operations.begin(), d->operations.end());
    }
    cat.permissions.push_back(std::move(core));

    Capability main_window;
    main_window.id = "default";
    main_window.description = "What the main window may call on the shell";
    main_window.windows.emplace_back("main");
    main_window.permissions = {"core.default", "dialog.default", "opener.default"};
    for (const auto& id : main_window.permissions) {
        if (!cat.find(id)) throw std::runtime_error("grant names unknown permission " + id);
    }
    set.capabilities.push_back(std::move(main_window));
    set.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    return set;
}

}  // namespace tavrino::shell
