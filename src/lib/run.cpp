#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "lib/dotenv.hpp"
#include "lib/shell.hpp"

namespace tavrino {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kFatalStatus = 101;
constexpr std::chrono::seconds kEndWait{2};

struct ContextJob {
    Shell* shell;
    bool ok = false;
    std::string error;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "gen-context");
    try {
        job->shell->build_context();
        job->ok = true;
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown failure";
    }
    return nullptr;
}

}  // namespace

int run(Shell& shell) {
    // 1. ".env": every failure is ignored.
    try {
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        if (!ec) load_dotenv(cwd);
    } catch (...) {
    }

    // 2-4. The state.
    auto state = AppState::create();

    // 5-7. Services, managed state, dispatcher.
    shell.register_opener();
    shell.register_dialogs();
    shell.manage_state(state);
    auto dispatcher = std::make_shared<Dispatcher>(state, shell.event_sink());
    shell.set_invoke_handler([dispatcher](Invocation&& call) { return dispatcher->invoke_handler(std::move(call)); });

    // 8. The application context, on its own thread with an 8 MiB stack.
    ContextJob job{&shell};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        return kFatalStatus;
    }
    pthread_join(thread, nullptr);
    if (!job.ok) {
        std::fprintf(stderr, "%s\n", job.error.c_str());
        std::fprintf(stderr, "the generated application context failed during its creation\n");
        return kFatalStatus;
    }

    // 9. The event loop.
    int status = 0;
    try {
        shell.run_event_loop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running the application: %s\n", e.what());
        status = kFatalStatus;
    }
    // 10. Statements still running on a server are stopped there, not left to run (or commit)
    // after the app is gone; a server that does not answer holds the exit for a short while only.
    runtime::end_server_work(kEndWait);
    return status;
}

}  // namespace tavrino
