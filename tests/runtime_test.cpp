// The task runtime: a blocked task never delays others, one answer per reply, cancellation.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"

namespace tavrino::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockedTasksNeverDelayOthers) {
    CancellationToken release;
    std::atomic<int> blocked{0};
    for (int i = 0; i < 40; ++i) {
        spawn([&] {
            ++blocked;
            release.wait_for(30s);
        });
    }
    std::atomic<bool> quick{false};
    auto start = std::chrono::steady_clock::now();
    spawn([&] { quick = true; });
    while (!quick && std::chrono::steady_clock::now() - start < 5s) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(quick.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    release.cancel();
    wait_idle();
    EXPECT_EQ(blocked.load(), 40);
    EXPECT_EQ(running_tasks(), 0u);
}

TEST(Runtime, ExceptionsDoNotEscapeTasks) {
    spawn([] { throw std::runtime_error("boom"); });
    wait_idle();
    std::atomic<bool> ran{false};
    spawn([&] { ran = true; });
    wait_idle();
    EXPECT_TRUE(ran.load());
}

TEST(Reply, AnswersExactlyOnceAndNeverStaysSilent) {
    int calls = 0;
    std::string last;
    {
        Reply r([&](bool ok, std::string p) {
            ++calls;
            last = (ok ? "ok:" : "err:") + p;
        });
        Reply copy = r;
        copy.ok("1");
        r.err("late");
        r.ok("2");
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last, "ok:1");
    calls = 0;
    {
        Reply r([&](bool ok, std::string p) {
            ++calls;
            last = (ok ? "ok:" : "err:") + p;
        });
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last.rfind("err:", 0), 0u);
}

TEST(CancellationToken, CallbacksRunOnceAndLateOnesAtOnce) {
    CancellationToken t;
    int n = 0;
    auto id = t.on_cancel([&] { ++n; });
    auto id2 = t.on_cancel([&] { n += 10; });
    t.remove_callback(id2);
    (void)id;
    EXPECT_FALSE(t.is_cancelled());
    t.cancel();
    t.cancel();
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(t.is_cancelled());
    t.on_cancel([&] { n += 100; });
    EXPECT_EQ(n, 101);
    EXPECT_TRUE(t.wait_for(0ms));
    CancellationToken other;
    EXPECT_FALSE(other.same_as(t));
    EXPECT_TRUE(CancellationToken(t).same_as(t));
}

}  // namespace
}  // namespace tavrino::runtime
