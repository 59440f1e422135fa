/*
 * Tests a shell call against one condition after another and returns the text of the first that
 * fails, or nullopt when all pass.
 */
#include "shell/operation_table.hpp"

namespace tavrino::shell {

std::optional<std::string> refusal(const PermissionSet& permissions, std::string_view window_label,
                                   const RegisteredServices& services, std::string_view op, bool implemented) {
    std::string name(op);
    if (!permissions.catalogue.knows_operation(op)) return "shell operation " + name + " not found";
    if (!permissions.allows(op, window_label)) {
        return "shell operation " + name + " is not allowed in window " + std::string(window_label);
    }
    // Other prefixes, such as "event.listen", need no registered service and skip both tests.
    if (op.starts_with("dialog.") && !services.dialogs) return "the dialog service is not registered";
    if (op.starts_with("opener.") && !services.opener) return "the opener service is not registered";
    // Reached only by known, granted names, so the page can tell this from "not found".
    if (!implemented) return "shell operation " + name + " is not available in this shell";
    return std::nullopt;
}

}  // namespace tavrino::shell
