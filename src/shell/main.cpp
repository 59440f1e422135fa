#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/shell.hpp"
#include "shell/gtk_shell.hpp"

int main(int argc, char** argv) {
    tavrino::shell::ShellOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
    int status;
    {
        tavrino::shell::GtkShell shell(options);
        status = tavrino::run(shell);
    }
    // Command tasks may still be running on worker threads; leave without running static
    // destructors under them.
    std::fflush(nullptr);
    std::_Exit(status);
}
