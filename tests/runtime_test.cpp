// The task runtime: a blocked task never delays others, one answer per reply, cancellation.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"

namespace tavrino::runtime {
namespace {

using namespace std::chrono_literals;

// Forty tasks hold their threads before one more is spawned, so a runtime with a fixed set of
// forty or fewer workers would leave the last task queued until the 30 s waits ran out.
TEST(Runtime, BlockedTasksNeverDelayOthers) {
    CancellationToken release;
    std::atomic<int> blocked{0};
    for (int i = 0; i < 40; ++i) {
        spawn([&] {
            ++blocked;
            // The timeout is only a backstop for a run that never reaches cancel. The tasks
            // capture the locals by reference, so wait_idle must return before this scope ends.
            release.wait_for(30s);
        });
    }
    std::atomic<bool> quick{false};
    auto start = std::chrono::steady_clock::now();
    spawn([&] { quick = true; });
    while (!quick && std::chrono::steady_clock::now() - start < 5s) std::this_thread::sleep_for(1ms);
    // The loop above gives up after 5 s, so a stuck runtime fails here instead of hanging the
    // test.
    EXPECT_TRUE(quick.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    release.cancel();
    wait_idle();
    // Counted only after wait_idle, because some of the forty may not have started when the quick
    // task ran.
    EXPECT_EQ(blocked.load(), 40);
    EXPECT_EQ(running_tasks(), 0u);
}

TEST(Runtime, ExceptionsDoNotEscapeTasks) {
    spawn([] { throw std::runtime_error("boom"); });
    wait_idle();
    // A task spawned after the throw shows that the runtime still takes work.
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
        // Copies share one answer: this one uses it up, so the two answers through r below are
        // dropped.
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
    // Destroying the last Reply unanswered calls the callback with ok false. Only the "err:"
    // prefix is checked, not the message.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last.rfind("err:", 0), 0u);
}

TEST(CancellationToken, CallbacksRunOnceAndLateOnesAtOnce) {
    CancellationToken t;
    int n = 0;
    auto id = t.on_cancel([&] { ++n; });
    auto id2 = t.on_cancel([&] { n += 10; });
    // Removed before the cancel, so its 10 is never added and n ends at 1, not 11.
    t.remove_callback(id2);
    (void)id;
    EXPECT_FALSE(t.is_cancelled());
    t.cancel();
    t.cancel();
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(t.is_cancelled());
    // The token is already cancelled, so the callback runs inside on_cancel: 1 + 100 = 101.
    t.on_cancel([&] { n += 100; });
    EXPECT_EQ(n, 101);
    EXPECT_TRUE(t.wait_for(0ms));
    CancellationToken other;
    EXPECT_FALSE(other.same_as(t));
    EXPECT_TRUE(CancellationToken(t).same_as(t));
}

TEST(DeliveryWindow, WaitsOnlyWhileMoreThanItsLimitAreNotTaken) {
    DeliveryWindow w(2);
    CancellationToken token;
    std::vector<std::function<void()>> taken;
    for (int i = 0; i < 2; ++i) taken.push_back(w.sent());
    w.wait_for_room(token);  // two out, limit two: no wait
    // sent() does not block at the limit; the waiting is left to wait_for_room.
    taken.push_back(w.sent());
    EXPECT_EQ(w.untaken(), 3u);
    std::atomic<bool> returned{false};
    std::thread producer([&] {
        w.wait_for_room(token);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned) << "three not taken is more than two";
    // Three out becomes two, which is no longer more than the limit, and the producer wakes.
    taken[0]();
    producer.join();
    EXPECT_TRUE(returned);
    // A second call of the same callback counts nothing.
    taken[0]();
    EXPECT_EQ(w.untaken(), 2u);
}

TEST(DeliveryWindow, ACancelEndsTheWaitAndADroppedCallbackCountsAsTaken) {
    // With a limit of zero, one untaken event is enough to make wait_for_room block.
    DeliveryWindow w(0);
    CancellationToken token;
    auto kept = w.sent();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        token.cancel();
    });
    auto t0 = std::chrono::steady_clock::now();
    w.wait_for_room(token);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    canceller.join();
    {
        auto dropped = w.sent();
        auto copy = dropped;
        EXPECT_EQ(w.untaken(), 2u);
    }
    EXPECT_EQ(w.untaken(), 1u) << "the last copy went away uncalled";
    kept();
    EXPECT_EQ(w.untaken(), 0u);
}

// The reader may take an event after its producer has gone.
TEST(DeliveryWindow, ACallbackOutlivesItsWindow) {
    std::function<void()> late;
    {
        DeliveryWindow w(4);
        // The callback must own what it counts in, since w is gone when it is called.
        late = w.sent();
    }
    late();
}

// A sink that writes synchronously takes every event as emit returns.
TEST(EventSink, TakesAtOnceUnlessTheSinkSaysOtherwise) {
    NullEventSink sink;
    int taken = 0;
    sink.emit_tracked("e", "{}", [&] { ++taken; });
    EXPECT_EQ(taken, 1);
}

}  // namespace
}  // namespace tavrino::runtime
