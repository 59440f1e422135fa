// The background-task lifecycle: tokens under ids, cancels that come first, failures as events.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/tasks.hpp"

namespace tavrino::runtime {
namespace {

using namespace std::chrono_literals;

TEST(TaskTable, CancelOfARunningTaskCancelsItsTokenAndRemovesIt) {
    TaskTable<int> t;
    auto token = t.begin(1);
    ASSERT_TRUE(token);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_TRUE(t.cancel(1));
    // The token handed out by begin shares its state with the table, so a cancel reaches whoever
    // holds it.
    EXPECT_TRUE(token->is_cancelled());
    EXPECT_EQ(t.size(), 0u);
    // A cancel that found its task leaves no mark behind; a mark would make the next begin of this
    // id fail.
    EXPECT_FALSE(t.marked(1));
}

TEST(TaskTable, CancelBeforeTheStartMarksTheIdOnce) {
    TaskTable<int> t;
    // False says that nothing was running under the id. The cancel is remembered as a mark
    // instead, which does not count as a task in size.
    EXPECT_FALSE(t.cancel(7));
    EXPECT_TRUE(t.marked(7));
    EXPECT_EQ(t.size(), 0u);
    EXPECT_FALSE(t.begin(7)) << "a marked id never starts";
    EXPECT_FALSE(t.marked(7)) << "the mark is used up";
    auto again = t.begin(7);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->is_cancelled());
}

TEST(TaskTable, MarkIsDroppedAfterItsLifetime) {
    TaskTable<int> t(50ms);
    t.cancel(3);
    // Sleeps well past the 50 ms lifetime so that the mark has certainly expired.
    std::this_thread::sleep_for(80ms);
    EXPECT_FALSE(t.marked(3));
    EXPECT_TRUE(t.begin(3));
}

TEST(TaskTable, FinishRemovesOnlyItsOwnToken) {
    TaskTable<int> t;
    auto first = t.begin(1);
    auto second = t.begin(1);  // replaces the first without cancelling it
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->is_cancelled());
    // The task is matched by its token as well as its id. Otherwise a replaced task that ends late
    // would remove the entry of the one that took its place.
    t.finish(1, *first);
    EXPECT_TRUE(t.contains(1));
    t.finish(1, *second);
    EXPECT_FALSE(t.contains(1));
}

TEST(StartTask, FailureIsReportedUnlessCancelled) {
    auto table = std::make_shared<TaskTable<int>>();
    // Tasks 1 and 3 report a failure and the cancelled task 2 does not, which gives the 2 expected
    // below.
    std::atomic<int> reports{0};
    std::string message;
    std::mutex mu;
    ASSERT_TRUE(start_task<int>(
        table, 1, [](const CancellationToken&) { throw std::runtime_error("broke"); },
        [&](const std::string& m) {
            std::lock_guard lk(mu);
            message = m;
            ++reports;
        }));
    // Holds task 2 in its loop until it has been cancelled, so that its exception is certain to
    // come after the cancel. Setting the flag before the cancel would make the outcome a race.
    std::atomic<bool> go{false};
    ASSERT_TRUE(start_task<int>(
        table, 2,
        [&](const CancellationToken& tok) {
            while (!go) std::this_thread::sleep_for(1ms);
            if (tok.is_cancelled()) throw std::runtime_error("stopped");
        },
        [&](const std::string&) { ++reports; }));
    table->cancel(2);
    go = true;
    // An int carries no message, so a fixed text is reported in its place.
    ASSERT_TRUE(start_task<int>(
        table, 3, [](const CancellationToken&) { throw 5; }, [&](const std::string& m) {
            std::lock_guard lk(mu);
            EXPECT_EQ(m, "The task failed");
            ++reports;
        }));
    // The callbacks capture locals by reference, so all tasks must have ended before these are
    // read or go out of scope.
    wait_idle();
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(message, "broke");
    EXPECT_EQ(table->size(), 0u);
}

TEST(StartTask, MarkedIdRunsNothing) {
    auto table = std::make_shared<TaskTable<int>>();
    table->cancel(9);
    std::atomic<bool> ran{false};
    EXPECT_FALSE(start_task<int>(table, 9, [&](const CancellationToken&) { ran = true; }, [](const std::string&) {}));
    // Gives a task that was started wrongly the time to set the flag.
    wait_idle();
    EXPECT_FALSE(ran);
    EXPECT_EQ(table->size(), 0u);
}

}  // namespace
}  // namespace tavrino::runtime
