// Query execution and streamed queries through the headless front door, as the page would use
// them: connect, run a paged query, stream, cancel, run again on the same connection.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "query_fixture.hpp"
#include "support/headless_process.hpp"

namespace tavrino {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using Headless = test::HeadlessProcess;
using test::config_for;
using test::password_for;

struct KindCase {
    DatabaseType kind;
    std::string series_2500;
    std::string long_sql;
    std::string running_check;  // counts statements still running that hold the marker
};

// Gives each test, once per database kind, its own headless process with one connection already
// open. Tests send statements through query(), or call hl directly when they need streaming or
// cancel commands.
class HeadlessQuery : public ::testing::TestWithParam<DatabaseType> {
protected:
    void SetUp() override {
        // A skip or a failed ASSERT in SetUp keeps the test body from running, so the tests can
        // rely on an open connection.
        if (!test::servers_available(GetParam())) GTEST_SKIP() << "test servers not running";
        sqlite_path = dir.path() + "/h.db";
        sqlite3* db = nullptr;
        // Opening with the default flags creates the file if it does not exist, so the path is
        // there before connect.
        sqlite3_open(sqlite_path.c_str(), &db);
        sqlite3_close(db);
        conn = Uuid::random_v4().to_string();
        json args = {{"config", config_for(GetParam(), conn, sqlite_path)}};
        // The key is left out altogether when the kind has no password.
        if (auto pw = password_for(GetParam())) args["password"] = *pw;
        json a = hl.call("connect", args);
        ASSERT_TRUE(a.contains("ok")) << a.dump();
    }
    // Sends one statement text on the fixture's connection and returns the whole answer, which
    // holds either "ok" or "err". Paging arguments go in extra.
    json query(const std::string& sql, json extra = json::object()) {
        extra["connectionId"] = conn;
        extra["sql"] = sql;
        return hl.call("execute_query", extra);
    }

    // Declared before hl and so destroyed after it: the directory with the database file outlives
    // the process object using it.
    test::TempDir dir;
    std::string sqlite_path;
    Headless hl;
    std::string conn;
};

TEST_P(HeadlessQuery, PagedQueryWithCountAndTrailingComment) {
    std::string table = test::unique_table("hl");
    // MySQL quotes identifiers with backticks, the other kinds with double quotes. The name is
    // lower case, so the later unquoted v finds the same column on PostgreSQL too.
    std::string q = GetParam() == DatabaseType::MySql ? "`" : "\"";
    ASSERT_TRUE(query("CREATE TABLE " + table + " (id INTEGER, " + q + "v" + q + " BIGINT)").contains("ok"));
    std::string ins;
    for (int i = 1; i <= 25; ++i) {
        // The largest signed 64-bit value, which a trip through a double would change.
        ins += "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 9223372036854775807);";
    }
    json a = query(ins);
    ASSERT_TRUE(a.contains("ok")) << a.dump();
    // The text holds 25 one-row inserts, so the count must be summed over all its statements.
    EXPECT_EQ(a["ok"]["affected_rows"], 25);

    // Pages count from zero: page 2 of size 10 skips 20 rows and leaves ids 21 to 25, while
    // total_count still covers all 25. The trailing comment would swallow anything appended to the
    // same line, such as a LIMIT or a closing parenthesis.
    a = query("SELECT id, v FROM " + table + " ORDER BY id -- oldest first", {{"page", 2}, {"pageSize", 10}});
    ASSERT_TRUE(a.contains("ok")) << a.dump();
    EXPECT_EQ(a["ok"]["rows"].size(), 5u);
    EXPECT_EQ(a["ok"]["total_count"], 25);
    EXPECT_EQ(a["ok"]["rows"][0], json({21, 9223372036854775807LL}));
    a = query("SELECT id, v FROM " + table + " ORDER BY id", {{"page", 1}, {"pageSize", 10}});
    EXPECT_EQ(a["ok"]["rows"].size(), 10u);
    EXPECT_EQ(a["ok"]["rows"][0][0], 11);
    EXPECT_EQ(a["ok"]["total_count"], 25);

    // The first statement is valid and the second is not: the whole call must answer with an error
    // that names the missing table.
    a = query("INSERT INTO " + table + " VALUES (1, 1); SELECT * FROM " + table + "_none");
    ASSERT_TRUE(a.contains("err"));
    EXPECT_NE(a["err"].get<std::string>().find(table + "_none"), std::string::npos) << a.dump();
    query("DROP TABLE " + table);
}

// One column counting from 1 to 2500 in order, which makes two full batches of 1000 and one of
// 500. The MySQL form relies on MariaDB's sequence tables.
std::string series_sql(DatabaseType k) {
    switch (k) {
        case DatabaseType::Postgres: return "SELECT g FROM generate_series(1, 2500) g";
        case DatabaseType::MySql: return "SELECT seq FROM seq_1_to_2500";
        case DatabaseType::Sqlite:
            return "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 2500) SELECT i FROM s";
    }
    return "";
}

TEST_P(HeadlessQuery, StreamInBatchesThenCancelALongRun) {
    std::string id = Uuid::random_v4().to_string();
    json a = hl.call("execute_query_streaming", {{"connectionId", conn}, {"queryId", id}, {"sql", series_sql(GetParam())}});
    // The command itself answers null; columns, rows and the end of the run arrive as events
    // carrying the query id.
    EXPECT_TRUE(a["ok"].is_null()) << a.dump();
    ASSERT_TRUE(hl.wait([&](const auto& l) { return Headless::ended(l, id); }));
    auto ev = hl.events(id);
    // One metadata event, three batches and one completion.
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0]["event"], "query-metadata");
    EXPECT_EQ(ev[1]["payload"]["rows"].size(), 1000u);
    EXPECT_EQ(ev[2]["payload"]["rows"].size(), 1000u);
    EXPECT_EQ(ev[3]["payload"]["rows"].size(), 500u);
    // Index 499 of the third batch is row 1000 + 1000 + 500 = 2500, so no row was lost or repeated
    // on the way.
    EXPECT_EQ(ev[3]["payload"]["rows"][499][0], 2500);
    EXPECT_EQ(ev[4]["event"], "query-complete");
    EXPECT_EQ(ev[4]["payload"]["total_rows"], 2500);

    // Travels in an SQL comment, so that this statement can be found in the server's process list.
    // SQLite has no such list, and its statement goes without the marker.
    std::string marker = "mk" + Uuid::random_v4().to_string().substr(0, 10);
    // None of these yields a row before it ends, and the SQLite recursion has no bound, so only
    // the cancel can stop it.
    std::string long_sql = GetParam() == DatabaseType::Postgres ? "SELECT pg_sleep(30) /* " + marker + " */"
                           : GetParam() == DatabaseType::MySql  ? "SELECT SLEEP(30) /* " + marker + " */"
                                                                : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                                                  "FROM c) SELECT count(*) FROM c";
    std::string long_id = Uuid::random_v4().to_string();
    hl.call("execute_query_streaming", {{"connectionId", conn}, {"queryId", long_id}, {"sql", long_sql}});
    // Gives the statement time to start, so that the cancel meets a running one.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(hl.call("cancel_query", {{"queryId", long_id}})["ok"].is_null());
    auto t0 = std::chrono::steady_clock::now();
    // Uses the same connection id. An answer within 3 seconds shows that it did not sit out the
    // 30-second sleep.
    a = query("SELECT 1");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    ASSERT_TRUE(a.contains("ok")) << a.dump();
    EXPECT_EQ(a["ok"]["rows"], json({{1}}));
    std::this_thread::sleep_for(300ms);
    // Not even metadata or an error may appear for the cancelled run; the pause before this gives
    // late events time to show up.
    EXPECT_TRUE(hl.events(long_id).empty());

    // The check query is itself active while it runs. With the marker in two pieces, joined only
    // by the server, its own text does not contain the whole marker and it does not count itself.
    std::string h1 = marker.substr(0, 4), h2 = marker.substr(4);
    if (GetParam() == DatabaseType::Postgres) {
        a = query("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%' || '" + h1 + "' || '" +
                  h2 + "' || '%'");
        EXPECT_EQ(a["ok"]["rows"], json({{0}}));
    } else if (GetParam() == DatabaseType::MySql) {
        a = query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE COMMAND = 'Query' AND INFO LIKE "
                  "CONCAT('%', '" + h1 + "', '" + h2 + "', '%')");
        EXPECT_EQ(a["ok"]["rows"], json({{0}}));
    }
}

// A stream and its cancel written together: the cancel may be handled before the stream has
// started. Either way the query stops: at most one batch already under way arrives after the
// cancel's answer, nothing completes or fails, and no statement is left running.
TEST_P(HeadlessQuery, CancelWrittenWithItsStartIsNeverLost) {
    const DatabaseType k = GetParam();
    const std::string marker = "mk" + Uuid::random_v4().to_string().substr(0, 10);
    // Unlike the sleeping statements above, these produce rows all the time, so a batch can be
    // under way when the cancel arrives.
    const std::string sql =
        k == DatabaseType::Postgres ? "SELECT g, pg_sleep(0) FROM generate_series(1, 50000000) g /* " + marker + " */"
        : k == DatabaseType::MySql  ? "SELECT seq FROM seq_1_to_50000000 /* " + marker + " */"
                                    : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";
    // Repeated because the order in which the two commands are handled can differ from run to run.
    for (int trial = 0; trial < 40; ++trial) {
        const std::string qid = Uuid::random_v4().to_string();
        // Both ids are taken up front, since the two lines are built before either is sent and
        // their answers are told apart by id.
        const int start_id = hl.next_id(), cancel_id = hl.next_id();
        // One write carries both lines, so the cancel does not wait for the start's answer.
        hl.send_raw(hl.line("execute_query_streaming", {{"connectionId", conn}, {"queryId", qid}, {"sql", sql}}, start_id) +
                    hl.line("cancel_query", {{"queryId", qid}}, cancel_id));
        auto answered = [&](const std::vector<json>& lines, int id) {
            for (const auto& l : lines) {
                if (l.contains("id") && l["id"] == id) return true;
            }
            return false;
        };
        ASSERT_TRUE(hl.wait([&](const auto& l) { return answered(l, start_id) && answered(l, cancel_id); }));
        // Time for events that trail the cancel's answer to come in before the lines are read.
        std::this_thread::sleep_for(150ms);
        auto lines = hl.lines();
        // Position of the cancel's answer in the output, which divides batches sent before it from
        // late ones. The wait above has made sure that the answer is there.
        std::size_t cancel_at = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].contains("id") && lines[i]["id"] == cancel_id) cancel_at = i;
        }
        int batches_after = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto& l = lines[i];
            // Answers are skipped before their payload is looked at, and so are events of earlier
            // trials.
            if (!l.contains("event") || l["payload"]["query_id"] != qid) continue;
            EXPECT_NE(l["event"], "query-complete") << "trial " << trial;
            EXPECT_NE(l["event"], "query-error") << "trial " << trial << " " << l.dump();
            // For example, metadata, batch, cancel's answer, batch counts one, which is the most
            // allowed.
            if (i > cancel_at && l["event"] == "query-batch") ++batches_after;
        }
        EXPECT_LE(batches_after, 1) << "trial " << trial;
    }
    std::this_thread::sleep_for(1s);
    // The connection still answers at once, and nothing of the trials runs on the server.
    auto t0 = std::chrono::steady_clock::now();
    json a = query("SELECT 1");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    ASSERT_TRUE(a.contains("ok")) << a.dump();
    // All 40 trials share one marker, so a single count covers them all. It is split again to keep
    // the check from matching itself.
    std::string h1 = marker.substr(0, 4), h2 = marker.substr(4);
    if (k == DatabaseType::Postgres) {
        a = query("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%' || '" + h1 + "' || '" +
                  h2 + "' || '%'");
        EXPECT_EQ(a["ok"]["rows"], json({{0}}));
    } else if (k == DatabaseType::MySql) {
        a = query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE COMMAND = 'Query' AND INFO LIKE "
                  "CONCAT('%', '" + h1 + "', '" + h2 + "', '%')");
        EXPECT_EQ(a["ok"]["rows"], json({{0}}));
    }
}

// Runs each parameterized test once per kind, with the kind's name as the suffix in the test's
// name.
INSTANTIATE_TEST_SUITE_P(Kinds, HeadlessQuery, ::testing::ValuesIn(test::all_kinds()),
                         [](const auto& info) { return test::kind_name(info.param); });

}  // namespace
}  // namespace tavrino
