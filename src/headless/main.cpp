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
#include "core/query_engine/streaming_tuning.hpp"
#include "headless/headless_shell.hpp"
#include "runtime/runtime.hpp"

namespace {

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
    try {
        std::vector<std::string> rest =
            tavrino::ai::use_test_endpoint_flags(std::vector<std::string>(argv + 1, argv + argc));
        // Benchmark tool only: --stream-pause-us N sets the pause after each full streamed batch.
        if (rest.size() >= 2 && rest[0] == "--stream-pause-us") {
            std::size_t used = 0;
            long long us = std::stoll(rest[1], &used);
            if (used != rest[1].size() || us < 0) throw std::invalid_argument("bad --stream-pause-us " + rest[1]);
            tavrino::set_streaming_pause(std::chrono::microseconds(us));
            rest.erase(rest.begin(), rest.begin() + 2);
        }
        if (!rest.empty()) throw std::invalid_argument("unknown argument " + rest.front());
    } catch (const std::logic_error& e) {  // invalid_argument, out_of_range
        std::fprintf(stderr, "tavrino-headless: %s\n", e.what());
        return 2;
    }
    end_on_signals();
    tavrino::HeadlessShell shell(std::cin, stdout);
    return tavrino::run(shell);
}
