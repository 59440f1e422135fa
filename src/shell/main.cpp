#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <exception>
#include <string>
#include <vector>

#include "core/ai_service/endpoint.hpp"
#include "lib/shell.hpp"
#include "shell/gtk_shell.hpp"

int main(int argc, char** argv) {
    tavrino::shell::ShellOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
    // Only a window driven by the test harness may point the assistant at a local stand-in.
    if (options.automation) {
        try {
            tavrino::ai::use_test_endpoint_flags(std::vector<std::string>(argv + 1, argv + argc));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tavrino: %s\n", e.what());
            return 2;
        }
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
