// The shell's face to start-up; its parts live in the files gtk_shell_impl.hpp lists.
#include "shell/gtk_shell.hpp"

#include <stdexcept>

#include "shell/gtk_shell_impl.hpp"
#include "shell/platform_workarounds.hpp"

namespace tavrino::shell {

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
    // A second start on the same data folder hands over to the running copy and ends here.
    if (!impl_->claim_data_folder()) return;
    apply_platform_workarounds();
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    impl_->end_on_signals();
    impl_->open_window();
    impl_->answer_later_copies();
    gtk_main();
}

}  // namespace tavrino::shell
