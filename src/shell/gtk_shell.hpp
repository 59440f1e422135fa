// The window shell: one GTK window with a WebKitGTK view that shows the embedded page, the
// command bridge, the events to the page, the native file dialogs and the URL opener.
#pragma once

#include <memory>

#include "lib/shell.hpp"

namespace tavrino::shell {

struct ShellOptions {
    // Started by the WebDriver server: allow automation and the test hooks.
    bool automation = false;
};

class GtkShell final : public Shell {
public:
    explicit GtkShell(ShellOptions options);
    ~GtkShell() override;

    void register_opener() override;
    void register_dialogs() override;
    void manage_state(std::shared_ptr<AppState> state) override;
    void set_invoke_handler(InvokeHandler handler) override;
    std::shared_ptr<runtime::EventSink> event_sink() override;
    void build_context() override;
    void run_event_loop() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrino::shell
