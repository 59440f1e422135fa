// What start-up needs of a window shell. The GTK shell implements it; the headless front door
// implements it without a window. Nothing else of the core knows the shell.
#pragma once

#include <functional>
#include <memory>

#include "core/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace tavrino {

using InvokeHandler = std::function<bool(Invocation&&)>;

class Shell {
public:
    virtual ~Shell() = default;

    // The URL-and-file opener service, then the native file-dialog service.
    virtual void register_opener() = 0;
    virtual void register_dialogs() = 0;

    // Keeps the state for the rest of the run.
    virtual void manage_state(std::shared_ptr<AppState> state) = 0;

    // The handler the shell calls for every call of a command from the page. When it returns
    // false the shell rejects the call as not found.
    virtual void set_invoke_handler(InvokeHandler handler) = 0;

    // The application handle: where events to the page go. Callable from any thread.
    virtual std::shared_ptr<runtime::EventSink> event_sink() = 0;

    // Builds the application context; runs on its own thread with an 8 MiB stack before the
    // event loop starts. Throws on failure.
    virtual void build_context() = 0;

    // Opens the window and runs until the application ends. Throws on failure.
    virtual void run_event_loop() = 0;
};

// Start-up: loads ".env", builds the state, registers the services and the dispatcher, builds
// the context on its own thread and runs the event loop; once it returns, stops the statements
// still running on servers (waiting up to 2 s for them). Returns the process exit status
// (101 on every fatal start-up failure).
int run(Shell& shell);

}  // namespace tavrino
