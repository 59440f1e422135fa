#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ai_service/endpoint.hpp"
#include "headless/headless_shell.hpp"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // Test tool only: the assistant's endpoint, CA file and time limit can be pointed at a
    // local stand-in (--ai-endpoint URL, --ai-ca FILE, --ai-timeout-ms N).
    try {
        std::vector<std::string> rest =
            tavrino::ai::use_test_endpoint_flags(std::vector<std::string>(argv + 1, argv + argc));
        if (!rest.empty()) throw std::invalid_argument("unknown argument " + rest.front());
    } catch (const std::logic_error& e) {  // invalid_argument, out_of_range
        std::fprintf(stderr, "tavrino-headless: %s\n", e.what());
        return 2;
    }
    tavrino::HeadlessShell shell(std::cin, stdout);
    return tavrino::run(shell);
}
