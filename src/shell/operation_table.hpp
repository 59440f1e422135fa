// The operations the page may call on the shell itself, as a table like the command
// dispatcher's: a name and its handler. Whether a window may call one is decided in one place,
// `refusal`, from the grants; no handler checks them again. Kept free of GTK so the checks are
// tested without a display.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "shell/permissions.hpp"

namespace tavrino::shell {

template <class Host>
struct ShellOperation {
    std::string_view name;
    void (*run)(Host& host, const nlohmann::json& args, const runtime::Reply& answer);
};

template <class Host>
const ShellOperation<Host>* find_operation(std::span<const ShellOperation<Host>> table, std::string_view name) noexcept {
    for (const auto& op : table) {
        if (op.name == name) return &op;
    }
    return nullptr;
}

// The services a shell registers at start-up; their operations answer only once registered.
struct RegisteredServices {
    bool dialogs = false;
    bool opener = false;
};

// Why the window labelled `window_label` may not call `op`, or nothing when it may: the
// operation must be in the catalogue, granted to the window, of a registered service and
// implemented by this shell (`implemented`).
std::optional<std::string> refusal(const PermissionSet& permissions, std::string_view window_label,
                                   const RegisteredServices& services, std::string_view op, bool implemented);

}  // namespace tavrino::shell
