// Start-up: order of the steps, and exit status 101 on every fatal failure.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/shell.hpp"

namespace tavrino {
namespace {

class FakeShell final : public Shell {
public:
    std::vector<std::string> steps;
    bool fail_context = false;
    bool fail_loop = false;
    InvokeHandler handler;
    std::shared_ptr<AppState> state;

    void register_opener() override { steps.push_back("opener"); }
    void register_dialogs() override { steps.push_back("dialogs"); }
    void manage_state(std::shared_ptr<AppState> s) override {
        steps.push_back("state");
        state = std::move(s);
    }
    void set_invoke_handler(InvokeHandler h) override {
        steps.push_back("handler");
        handler = std::move(h);
    }
    // Not logged as a step, so the expected list does not pin down when the sink is asked for.
    std::shared_ptr<runtime::EventSink> event_sink() override { return std::make_shared<runtime::NullEventSink>(); }
    void build_context() override {
        // Logged before the throw, so a failed step still shows up as the last entry.
        steps.push_back("context");
        if (fail_context) throw std::runtime_error("asset table broken");
    }
    void run_event_loop() override {
        steps.push_back("loop");
        if (fail_loop) throw std::runtime_error("no display");
    }
};

TEST(StartUp, StepsRunInOrderAndTheDispatcherIsInstalled) {
    FakeShell shell;
    EXPECT_EQ(run(shell), 0);
    EXPECT_EQ(shell.steps, (std::vector<std::string>{"opener", "dialogs", "state", "handler", "context", "loop"}));
    ASSERT_TRUE(shell.state);
    EXPECT_EQ(shell.state->connection_manager->size(), 0u);
    // The arguments are "{}" in both calls, without a queryId for cancel_query, yet true is
    // expected there: the result tells whether the command was claimed, not whether it succeeded.
    EXPECT_FALSE(shell.handler(Invocation{"get_table", "{}", runtime::Reply()}));
    EXPECT_TRUE(shell.handler(Invocation{"cancel_query", "{}", runtime::Reply()}));
    // Lets background work end before shell goes out of scope.
    runtime::wait_idle();
}

TEST(StartUp, FatalFailuresExitWith101) {
    FakeShell context_fails;
    context_fails.fail_context = true;
    EXPECT_EQ(run(context_fails), 101);
    EXPECT_EQ(context_fails.steps.back(), "context");  // the event loop never starts
    // A fresh shell, because steps and flags would carry over.
    FakeShell loop_fails;
    loop_fails.fail_loop = true;
    EXPECT_EQ(run(loop_fails), 101);
}

}  // namespace
}  // namespace tavrino
