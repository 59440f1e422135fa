// The app's end by a signal: SIGTERM and SIGINT close the window as Quit does, so the process
// leaves through the same path (the statements still running are stopped on their servers
// before it exits).
#include <glib-unix.h>

#include <csignal>

#include "shell/gtk_shell_impl.hpp"

namespace tavrino::shell {

void GtkShell::Impl::end_on_signals() {
    for (int sig : {SIGTERM, SIGINT}) {
        g_unix_signal_add(
            sig,
            +[](gpointer self) -> gboolean {
                static_cast<Impl*>(self)->close_app();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
}

}  // namespace tavrino::shell
