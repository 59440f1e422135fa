// Streamed queries against every kind: event order and batches, several runs at once,
// cancellation that also stops the statement on the server, and token bookkeeping.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <functional>
#include <condition_variable>
#include <thread>

#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"
#include "core/query_engine/runner_detail.hpp"
#include "query_fixture.hpp"

namespace tavrino {
namespace {

using nlohmann::json;
using test::Event;
using test::QueryFixture;
using namespace std::chrono_literals;

// n rows (i, 'p' || i) for i = 1..n, in order.
std::string series(DatabaseType k, int n, const std::string& prefix = "r") {
    std::string ns = std::to_string(n);
    switch (k) {
        case DatabaseType::Postgres:
            return "SELECT g AS i, '" + prefix + "' || g AS label FROM generate_series(1, " + ns + ") g";
        case DatabaseType::MySql:
            // MariaDB's sequence tables (recursion stops at max_recursive_iterations).
            return "SELECT seq AS i, CONCAT('" + prefix + "', seq) AS label FROM seq_1_to_" + ns;
        case DatabaseType::Sqlite:
            return "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + ns +
                   ") SELECT i, '" + prefix + "' || i AS label FROM s";
    }
    return "";
}

// A statement that runs until it is stopped, marked so the server's process list can find it.
std::string long_running(DatabaseType k, const std::string& marker) {
    switch (k) {
        case DatabaseType::Postgres: return "SELECT pg_sleep(30) /* " + marker + " */";
        case DatabaseType::MySql: return "SELECT SLEEP(30) /* " + marker + " */";
        case DatabaseType::Sqlite:
            return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
    }
    return "";
}

std::vector<Event> events_of(const std::vector<Event>& all, const std::string& id) {
    std::vector<Event> out;
    for (const auto& e : all) {
        if (e.value()["query_id"] == id) out.push_back(e);
    }
    return out;
}

bool ended(const std::vector<Event>& all, const std::string& id) {
    for (const auto& e : all) {
        if ((e.name == "query-complete" || e.name == "query-error") && e.value()["query_id"] == id) return true;
    }
    return false;
}

class Streaming : public ::testing::TestWithParam<DatabaseType> {
protected:
    void SetUp() override {
        if (!test::servers_available(GetParam())) GTEST_SKIP() << "test servers not running";
        conn = f.add(GetParam());
    }

    std::string start(const std::string& sql, std::string id = "") {
        if (id.empty()) id = Uuid::random_v4().to_string();
        auto a = f.h.call_args("execute_query_streaming", {{"connectionId", conn}, {"queryId", id}, {"sql", sql}});
        EXPECT_TRUE(a.ok) << a.payload;
        EXPECT_EQ(a.payload, "null");
        return id;
    }
    std::vector<Event> run(const std::string& sql) {
        std::string id = start(sql);
        EXPECT_TRUE(f.h.sink->wait_for([&](const auto& all) { return ended(all, id); }));
        return events_of(f.h.sink->events(), id);
    }
    void wait_tasks_done() {
        for (int i = 0; i < 500 && f.h.state->running_queries->size() != 0; ++i) std::this_thread::sleep_for(10ms);
    }

    QueryFixture f;
    std::string conn;
};

TEST_P(Streaming, BatchesOfAThousand) {
    auto ev = run(series(GetParam(), 2500));
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0].name, "query-metadata");
    EXPECT_EQ(ev[0].value()["columns"], json({"i", "label"}));
    std::int64_t expect = 1;
    const std::size_t sizes[] = {1000, 1000, 500};
    for (int b = 0; b < 3; ++b) {
        ASSERT_EQ(ev[1 + b].name, "query-batch");
        json rows = ev[1 + b].value()["rows"];
        ASSERT_EQ(rows.size(), sizes[b]);
        for (const auto& r : rows) {
            ASSERT_EQ(r[0], expect);
            ASSERT_EQ(r[1], "r" + std::to_string(expect));
            ++expect;
        }
    }
    ASSERT_EQ(ev[4].name, "query-complete");
    json c = ev[4].value();
    EXPECT_EQ(c["total_rows"], 2500);
    EXPECT_EQ(c["affected_rows"], 0);
    // Keys in record order.
    EXPECT_EQ(ev[4].payload.rfind("{\"query_id\":", 0), 0u) << ev[4].payload;
    EXPECT_NE(ev[4].payload.find("\"execution_time_ms\":"), std::string::npos);
    EXPECT_LT(ev[4].payload.find("execution_time_ms"), ev[4].payload.find("total_rows"));
    EXPECT_LT(ev[4].payload.find("total_rows"), ev[4].payload.find("affected_rows"));
    wait_tasks_done();
    EXPECT_EQ(f.h.state->running_queries->size(), 0u);
}

TEST_P(Streaming, ExactlyAThousandSendsNoEmptyBatch) {
    auto ev = run(series(GetParam(), 1000));
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1].value()["rows"].size(), 1000u);
    EXPECT_EQ(ev[2].name, "query-complete");
    EXPECT_EQ(ev[2].value()["total_rows"], 1000);
}

TEST_P(Streaming, NoRowsAndStatementsWithoutRows) {
    std::string table = test::unique_table("stream");
    f.must(conn, "CREATE TABLE " + table + " (id INTEGER, name VARCHAR(10))");
    auto ev = run("SELECT id, name AS label FROM " + table);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].name, "query-metadata");
    EXPECT_EQ(ev[0].value()["columns"], json({"id", "label"}));
    EXPECT_EQ(ev[1].name, "query-complete");
    EXPECT_EQ(ev[1].value()["total_rows"], 0);

    ev = run("INSERT INTO " + table + " VALUES (1, 'a'); INSERT INTO " + table + " VALUES (2, 'b')");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "query-complete");
    EXPECT_EQ(ev[0].value()["affected_rows"], 2);

    ev = run("UPDATE " + table + " SET name = 'z'");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].value()["affected_rows"], 2);
    EXPECT_EQ(ev[0].value()["total_rows"], 0);

    // Two SELECTs: one metadata (the first row's names), the rows of both in the same batch.
    ev = run("SELECT id FROM " + table + " ORDER BY id; SELECT name, id FROM " + table + " ORDER BY id");
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].value()["columns"], json({"id"}));
    EXPECT_EQ(ev[1].value()["rows"], json({{1}, {2}, {"z", 1}, {"z", 2}}));
    EXPECT_EQ(ev[2].value()["total_rows"], 4);

    ev = run("SELECT * FROM " + table + "_missing");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "query-error");
    EXPECT_EQ(ev[0].payload.rfind("{\"error\":", 0), 0u) << ev[0].payload;
    EXPECT_NE(ev[0].value()["error"].get<std::string>().find(table + "_missing"), std::string::npos);
    f.must(conn, "DROP TABLE " + table);
}

TEST_P(Streaming, TwoRunsInterleaveWithoutMixing) {
    std::string a = start(series(GetParam(), 2500, "a"));
    std::string b = start(series(GetParam(), 2500, "b"));
    ASSERT_TRUE(f.h.sink->wait_for([&](const auto& all) { return ended(all, a) && ended(all, b); }));
    for (const auto& [id, prefix] : {std::pair{a, "a"}, std::pair{b, "b"}}) {
        auto ev = events_of(f.h.sink->events(), id);
        ASSERT_EQ(ev.size(), 5u);
        std::int64_t expect = 1;
        for (int k = 1; k <= 3; ++k) {
            json rows = ev[k].value()["rows"];
            for (const auto& r : rows) {
                ASSERT_EQ(r[1], prefix + std::to_string(expect));
                ++expect;
            }
        }
        EXPECT_EQ(expect, 2501);
        EXPECT_EQ(ev[4].value()["total_rows"], 2500);
    }
}

// Whether the server still runs a statement holding `marker` (never true for SQLite).
bool still_running(QueryFixture& f, const std::string& conn, DatabaseType k, const std::string& marker) {
    std::string half1 = marker.substr(0, 4), half2 = marker.substr(4);
    json r;
    if (k == DatabaseType::Postgres) {
        r = f.must(conn, "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%' || '" +
                             half1 + "' || '" + half2 + "' || '%'");
    } else if (k == DatabaseType::MySql) {
        r = f.must(conn, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE COMMAND = 'Query' AND INFO LIKE "
                         "CONCAT('%', '" + half1 + "', '" + half2 + "', '%')");
    } else {
        return false;
    }
    return r["rows"][0][0] != 0;
}

TEST_P(Streaming, CancelStopsTheServerStatementAndTheConnectionServesAgain) {
    const DatabaseType k = GetParam();
    std::string marker = "mk" + Uuid::random_v4().to_string().substr(0, 12);
    std::string id = start(long_running(k, marker));
    std::this_thread::sleep_for(300ms);
    if (k != DatabaseType::Sqlite) {
        EXPECT_TRUE(still_running(f, conn, k, marker));
    }

    auto c = f.h.call_args("cancel_query", {{"queryId", id}});
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.payload, "null");
    std::size_t after_cancel = events_of(f.h.sink->events(), id).size();

    auto t0 = std::chrono::steady_clock::now();
    auto a = f.query(conn, "SELECT 1");
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.value()["rows"], json({{1}}));
    EXPECT_LT(took, 3s);

    wait_tasks_done();
    EXPECT_EQ(f.h.state->running_queries->size(), 0u);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events_of(f.h.sink->events(), id).size(), after_cancel) << "an event came after the cancel";
    EXPECT_EQ(after_cancel, 0u);
    EXPECT_FALSE(still_running(f, conn, k, marker));

    // Cancelling again, or an id never used: null, nothing else.
    EXPECT_EQ(f.h.call_args("cancel_query", {{"queryId", id}}).payload, "null");
    EXPECT_EQ(f.h.call_args("cancel_query", {{"queryId", Uuid::random_v4().to_string()}}).payload, "null");
}

TEST_P(Streaming, CancellingOneRunLeavesTheOtherUntouched) {
    std::string other = start(series(GetParam(), 5000, "o"));
    std::string victim = start(long_running(GetParam(), "mk" + Uuid::random_v4().to_string().substr(0, 12)));
    std::this_thread::sleep_for(100ms);
    f.h.call_args("cancel_query", {{"queryId", victim}});
    ASSERT_TRUE(f.h.sink->wait_for([&](const auto& all) { return ended(all, other); }));
    auto ev = events_of(f.h.sink->events(), other);
    ASSERT_EQ(ev.size(), 7u);
    EXPECT_EQ(ev.back().name, "query-complete");
    EXPECT_EQ(ev.back().value()["total_rows"], 5000);
    wait_tasks_done();
    EXPECT_TRUE(events_of(f.h.sink->events(), victim).empty());
}

TEST_P(Streaming, CancelMidStreamSendsNothingMore) {
    // A large result, cancelled after its first batch: nothing after the cancel.
    std::string id = start(series(GetParam(), 2000000));
    ASSERT_TRUE(f.h.sink->wait_for([&](const auto& all) {
        for (const auto& e : all) {
            if (e.name == "query-batch" && e.value()["query_id"] == id) return true;
        }
        return false;
    }));
    f.h.call_args("cancel_query", {{"queryId", id}});
    std::size_t n = events_of(f.h.sink->events(), id).size();
    wait_tasks_done();
    EXPECT_EQ(f.h.state->running_queries->size(), 0u);
    auto ev = events_of(f.h.sink->events(), id);
    // At most one batch that was already being handled when the cancel came.
    EXPECT_LE(ev.size(), n + 1);
    for (const auto& e : ev) EXPECT_NE(e.name, "query-complete");
    for (const auto& e : ev) EXPECT_NE(e.name, "query-error");
    auto a = f.query(conn, "SELECT 2");
    ASSERT_TRUE(a.ok) << a.payload;
}

TEST_P(Streaming, FinishingRunRemovesOnlyItsOwnToken) {
    const DatabaseType k = GetParam();
    std::string id = Uuid::random_v4().to_string();
    // The first run ends while the second, under the same id, still runs.
    std::string short_sql = k == DatabaseType::Postgres ? "SELECT pg_sleep(0.2)"
                            : k == DatabaseType::MySql  ? "SELECT SLEEP(0.2)"
                                                        : "SELECT 1";
    start(short_sql, id);
    start(long_running(k, "mk" + Uuid::random_v4().to_string().substr(0, 12)), id);
    // The long run sends nothing before its end: the id's first completion is the short run's.
    ASSERT_TRUE(f.h.sink->wait_for([&](const auto& all) { return ended(all, id); })) << "the short run never ended";
    // The second run is still registered and can be cancelled.
    EXPECT_EQ(f.h.state->running_queries->size(), 1u);
    f.h.call_args("cancel_query", {{"queryId", id}});
    wait_tasks_done();
    EXPECT_EQ(f.h.state->running_queries->size(), 0u);
    auto ev = events_of(f.h.sink->events(), id);
    int completes = 0;
    for (const auto& e : ev) completes += e.name == "query-complete";
    EXPECT_EQ(completes, 1) << "only the short run completes";
}

// A reader that stops early (declines a row, or throws) leaves the connection usable and the
// server idle, without reading the rest of a large result.
TEST_P(Streaming, RunnerStoppedByItsReader) {
    struct Stopper : ResultVisitor {
        int rows = 0;
        bool throw_instead = false;
        bool on_row(Row&&) override {
            if (++rows < 5) return true;
            if (throw_instead) throw Error("reader gave up");
            return false;
        }
    };
    PoolHandle pool = f.h.state->connection_manager->find_pool(Uuid::parse(conn));
    for (bool throws : {false, true}) {
        Stopper v;
        v.throw_instead = throws;
        if (throws) {
            EXPECT_THROW(run_sql_text(pool, series(GetParam(), 3000000), v), Error);
        } else {
            run_sql_text(pool, series(GetParam(), 3000000), v);
        }
        EXPECT_EQ(v.rows, 5);
        QueryResult r = run_statement(pool, "SELECT 7");
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(std::get<std::int64_t>(r.rows[0][0]), 7);
    }
}

// A sink whose reader takes batches only when told to, as a busy page would.
class HeldSink final : public runtime::EventSink {
public:
    void emit(std::string_view event, std::string) override {
        std::lock_guard lk(mu_);
        names_.push_back(std::string(event));
        cv_.notify_all();
    }
    void emit_tracked(std::string_view event, std::string payload, std::function<void()> taken) override {
        emit(event, std::move(payload));
        std::lock_guard lk(mu_);
        held_.push_back(std::move(taken));
    }
    // Waits until no event has come for a while; the number emitted so far.
    std::size_t settle() {
        std::unique_lock lk(mu_);
        for (;;) {
            std::size_t n = names_.size();
            if (!cv_.wait_for(lk, 300ms, [&] { return names_.size() != n; })) return n;
        }
    }
    void take_all() {
        std::vector<std::function<void()>> h;
        {
            std::lock_guard lk(mu_);
            h.swap(held_);
        }
        for (auto& cb : h) cb();
    }
    std::vector<std::string> names() {
        std::lock_guard lk(mu_);
        return names_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> names_;
    std::vector<std::function<void()>> held_;
};

// The run goes only a few batches ahead of a reader that does not take them, goes on as they
// are taken, and a reader that takes each at once gets the same events in the same order.
TEST_P(Streaming, PacedByItsReader) {
    const auto& cm = *f.h.state->connection_manager;
    const Uuid c = Uuid::parse(conn);
    const std::string sql = series(GetParam(), 20500);
    HeldSink held;
    runtime::CancellationToken token;
    std::thread run([&] { QueryEngine::execute_query_streaming(held, Uuid::random_v4(), cm, c, sql, token); });
    std::size_t ahead = held.settle();
    // The metadata, then batches up to the limit of untaken ones and the one that reached it.
    EXPECT_GE(ahead, 2u);
    EXPECT_LE(ahead, 7u) << "the run did not wait for its reader";
    for (int i = 0; i < 100 && held.names().back() != "query-complete"; ++i) {
        held.take_all();
        held.settle();
    }
    run.join();
    auto names = held.names();
    ASSERT_EQ(names.size(), 1u + 21u + 1u);
    EXPECT_EQ(names.front(), "query-metadata");
    EXPECT_EQ(names.back(), "query-complete");

    // A cancel while the run waits for its reader ends it at once, with nothing more sent.
    HeldSink stuck;
    runtime::CancellationToken stop;
    std::thread waiting([&] { QueryEngine::execute_query_streaming(stuck, Uuid::random_v4(), cm, c, sql, stop); });
    std::size_t sent = stuck.settle();
    auto t0 = std::chrono::steady_clock::now();
    stop.cancel();
    waiting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(stuck.names().size(), sent);
    for (const auto& n : stuck.names()) EXPECT_NE(n, "query-complete");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Streaming, ::testing::ValuesIn(test::all_kinds()),
                         [](const auto& info) { return test::kind_name(info.param); });

// A cancel that comes while a text of many statements runs stops the text: the statements after
// the next completed one are not started (SQLite runs a text statement by statement at the
// reader's pace, so a cancel between two statements reaches no running statement).
TEST(StreamingCancel, LaterStatementsOfTheTextDoNotRunAfterACancel) {
    QueryFixture f;
    std::string conn = f.add(DatabaseType::Sqlite);
    std::string t = test::unique_table("cancel");
    f.must(conn, "CREATE TABLE " + t + " (a INTEGER)");
    constexpr int kStatements = 20000;
    std::string sql;
    for (int i = 0; i < kStatements; ++i) sql += "INSERT INTO " + t + " VALUES (" + std::to_string(i) + ");";
    std::string id = Uuid::random_v4().to_string();
    auto a = f.h.call_args("execute_query_streaming", {{"connectionId", conn}, {"queryId", id}, {"sql", sql}});
    ASSERT_EQ(a.payload, "null");
    std::this_thread::sleep_for(100ms);
    f.h.call_args("cancel_query", {{"queryId", id}});
    auto cancelled_at = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000 && runtime::running_tasks() != 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 1s) << "the text ran on after the cancel";
    EXPECT_TRUE(events_of(f.h.sink->events(), id).empty());
    json r = f.must(conn, "SELECT COUNT(*) FROM " + t);
    EXPECT_LT(r["rows"][0][0].get<int>(), kStatements) << "every statement ran despite the cancel";
    f.must(conn, "DROP TABLE " + t);
}

// A cancel that comes at any moment of a run's start, even just before the statement begins,
// stops a statement that would otherwise never deliver an item.
TEST_P(Streaming, CancelRightAtTheStartStopsTheStatement) {
    for (int i = 0; i < 150; ++i) {
        std::string id = start(long_running(GetParam(), "mk" + Uuid::random_v4().to_string().substr(0, 12)));
        if (i % 3) std::this_thread::sleep_for(std::chrono::microseconds(i * 7));
        f.h.call_args("cancel_query", {{"queryId", id}});
    }
    for (int i = 0; i < 500 && runtime::running_tasks() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runtime::running_tasks(), 0u) << "a cancelled run still runs";
}

// A server may drop a stop request that reaches a session before it has read its statement
// (PostgreSQL does when the backend still waits for input): once fired, the request is sent again
// until the run ends, and never after.
TEST(CancelGuard, AFiredRequestIsRepeatedUntilDisarmed) {
    std::atomic<int> sent{0};
    runtime::CancellationToken token;
    detail::CancelGuard guard(&token, [&] { ++sent; });
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(sent.load(), 0) << "sent before any cancel";
    token.cancel();
    EXPECT_EQ(sent.load(), 1);
    for (int i = 0; i < 200 && sent.load() < 3; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_GE(sent.load(), 3) << "the request was not sent again";
    guard.disarm();
    int at_disarm = sent.load();
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(sent.load(), at_disarm) << "sent after the run ended";
    EXPECT_TRUE(guard.fired());
}

TEST(CancelGuard, ARunStoppedByItsReaderIsRepeatedTooAndAnUnfiredGuardSendsNothing) {
    std::atomic<int> sent{0};
    {
        detail::CancelGuard idle(nullptr, [&] { ++sent; });
    }
    EXPECT_EQ(sent.load(), 0);
    detail::CancelGuard guard(nullptr, [&] { ++sent; });
    guard.fire();
    guard.fire();
    EXPECT_EQ(sent.load(), 1);
    for (int i = 0; i < 200 && sent.load() < 2; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_GE(sent.load(), 2);
    // The destructor disarms: the repeats end with the guard.
}

TEST(StreamingCommand, UnknownConnectionAndUpperCaseId) {
    test::Harness h;
    std::string id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    auto a = h.call_args("execute_query_streaming",
                         {{"connectionId", Uuid::random_v4().to_string()}, {"queryId", id}, {"sql", "SELECT 1"}});
    EXPECT_EQ(a.payload, "null");
    ASSERT_TRUE(h.sink->wait_for([](const auto& all) { return !all.empty(); }));
    auto ev = h.sink->events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "query-error");
    EXPECT_EQ(ev[0].payload, R"({"error":"Connection not found","query_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff"})");

    // Argument errors: no task, nothing registered.
    a = h.call_args("execute_query_streaming", {{"connectionId", Uuid::random_v4().to_string()}, {"queryId", "x"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(h.state->running_queries->size(), 0u);
}

}  // namespace
}  // namespace tavrino
