// Access control for the operations the page calls on the shell itself (dialogs, events, the
// URL opener, ...). The core's commands are not subject to it.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrino::shell {

// Glob with '*' (any run of characters) and '?' (one character).
bool glob_match(std::string_view pattern, std::string_view text) noexcept;

// A window pattern, checked when the context is built.
class WindowPattern {
public:
    explicit WindowPattern(std::string pattern);  // throws on an empty or malformed pattern
    bool matches(std::string_view label) const noexcept { return glob_match(pattern_, label); }
    const std::string& text() const noexcept { return pattern_; }

private:
    std::string pattern_;
};

// One permission of the catalogue: allows or denies the operations it names.
struct Permission {
    std::string id;               // "dialog.open.allow", "dialog.open.deny", "dialog.default"
    bool deny = false;
    std::vector<std::string> operations;
};

// The catalogue: every operation of every service, each with one allowing and one denying
// permission, and one default set per service.
struct Catalogue {
    std::vector<std::string> services;
    std::vector<Permission> permissions;

    const Permission* find(std::string_view id) const noexcept;
    bool knows_operation(std::string_view op) const noexcept;
};

// A grant of permissions to the windows whose labels match its patterns.
struct Capability {
    std::string id;
    std::string description;
    std::vector<WindowPattern> windows;
    std::vector<std::string> permissions;
};

struct PermissionSet {
    Catalogue catalogue;
    std::vector<Capability> capabilities;
    // Addresses the opener may open.
    std::vector<std::string> opener_url_scope;

    // The operations granted to the window with this label (denials win over grants).
    std::set<std::string> granted_operations(std::string_view window_label) const;
    bool allows(std::string_view op, std::string_view window_label) const;
    bool url_in_opener_scope(std::string_view url) const noexcept;
};

// The catalogue and grants of this application. Throws when a grant names a permission the
// catalogue lacks.
PermissionSet application_permissions();

}  // namespace tavrino::shell
