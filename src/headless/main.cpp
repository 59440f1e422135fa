#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/ai_service/endpoint.hpp"
#include "headless/headless_shell.hpp"
#include "runtime/runtime.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: tavrino-headless [--ai-endpoint URL] [--ai-ca FILE] [--ai-timeout-ms N]\n"
    "\n"
    "Runs Tavrino's core without a window, for tests and benchmarks. Reads one JSON command per\n"
    "line on standard input:\n"
    "  {\"id\": ID, \"cmd\": \"NAME\", \"args\": {...}}    ID is any JSON value, echoed as written\n"
    "and writes one JSON line per answer and per event on standard output:\n"
    "  {\"id\": ID, \"ok\": RESULT}                 the command succeeded\n"
    "  {\"id\": ID, \"err\": \"TEXT\"}               it failed\n"
    "  {\"event\": \"NAME\", \"payload\": PAYLOAD}   a streamed query's, export's or import's event\n"
    "Every command is answered exactly once, not always in the order of the lines; a line that is\n"
    "no command is answered with an error (its id null when it has none). At the end of standard\n"
    "input it waits for every answer, then exits 0; SIGTERM or SIGINT first stop the statements\n"
    "still running on servers.\n"
    "\n"
    "Options (the assistant's test seam: point it at a local stand-in):\n"
    "  --ai-endpoint URL    the chat endpoint (https:// only)\n"
    "  --ai-ca FILE         a CA certificate file trusted for that endpoint\n"
    "  --ai-timeout-ms N    the whole call's time limit\n"
    "  --help               this text\n";

// SIGTERM and SIGINT stop the statements still running on servers (up to 2 s), then end the
// process by the same signal. Blocked here, before any thread starts, so that every thread
// inherits the mask and only the watcher takes them.
void end_on_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    try {
        std::thread([set] {
            int sig = 0;
            while (sigwait(&set, &sig) != 0) {
            }
            tavrino::runtime::end_server_work(std::chrono::seconds(2));
            std::fflush(nullptr);
            std::signal(sig, SIG_DFL);
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            raise(sig);
            std::_Exit(128 + sig);
        }).detach();
    } catch (const std::exception&) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // Test tool only: the assistant's endpoint, CA file and time limit can be pointed at a
    // local stand-in (--ai-endpoint URL, --ai-ca FILE, --ai-timeout-ms N).
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    try {
        std::vector<std::string> rest =
            tavrino::ai::use_test_endpoint_flags(std::vector<std::string>(argv + 1, argv + argc));
        if (!rest.empty()) throw std::invalid_argument("unknown argument " + rest.front());
    } catch (const std::logic_error& e) {  // invalid_argument, out_of_range
        std::fprintf(stderr, "tavrino-headless: %s\n", e.what());
        return 2;
    }
    end_on_signals();
    tavrino::HeadlessShell shell(std::cin, stdout);
    return tavrino::run(shell);
}
