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

namespace tavrino {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The headless binary with a pipe each way; output lines are collected as they come.
class Headless {
public:
    Headless() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(TAVRINO_HEADLESS_BIN, TAVRINO_HEADLESS_BIN, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        reader_ = std::thread([this] {
            std::string buf;
            char chunk[65536];
            for (;;) {
                ssize_t n = read(out_, chunk, sizeof chunk);
                if (n <= 0) break;
                buf.append(chunk, static_cast<std::size_t>(n));
                std::size_t nl;
                while ((nl = buf.find('\n')) != std::string::npos) {
                    std::lock_guard lk(mu_);
                    lines_.push_back(json::parse(buf.substr(0, nl)));
                    buf.erase(0, nl + 1);
                    cv_.notify_all();
                }
            }
        });
    }
    ~Headless() {
        if (in_ >= 0) close(in_);
        int status = 0;
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        reader_.join();
        close(out_);
    }

    // Sends one call and waits for its answer.
    json call(const std::string& cmd, const json& args, std::chrono::milliseconds timeout = 30s) {
        int id = ++next_id_;
        send(cmd, args, id);
        json answer;
        EXPECT_TRUE(wait([&](const std::vector<json>& lines) {
            for (const auto& l : lines) {
                if (l.contains("id") && l["id"] == id) {
                    answer = l;
                    return true;
                }
            }
            return false;
        }, timeout)) << cmd << " did not answer";
        return answer;
    }
    void send(const std::string& cmd, const json& args, int id = 0) {
        if (!id) id = ++next_id_;
        std::string line = json({{"id", id}, {"cmd", cmd}, {"args", args}}).dump() + "\n";
        ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Sends text as it stands, in one write.
    void send_raw(const std::string& text) {
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string line(const std::string& cmd, const json& args, int id) {
        return json({{"id", id}, {"cmd", cmd}, {"args", args}}).dump() + "\n";
    }
    int next_id() { return ++next_id_; }
    std::vector<json> lines() {
        std::lock_guard lk(mu_);
        return lines_;
    }
    bool wait(const std::function<bool(const std::vector<json>&)>& pred, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout, [&] { return pred(lines_); });
    }
    std::vector<json> events(const std::string& query_id) {
        std::lock_guard lk(mu_);
        std::vector<json> out;
        for (const auto& l : lines_) {
            if (l.contains("event") && l["payload"]["query_id"] == query_id) out.push_back(l);
        }
        return out;
    }
    static bool ended(const std::vector<json>& lines, const std::string& query_id) {
        for (const auto& l : lines) {
            if (l.contains("event") && l["payload"]["query_id"] == query_id &&
                (l["event"] == "query-complete" || l["event"] == "query-error")) {
                return true;
            }
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int next_id_ = 0;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<json> lines_;
};

struct KindCase {
    DatabaseType kind;
    std::string series_2500;
    std::string long_sql;
    std::string running_check;  // counts statements still running that hold the marker
};

json config_for(DatabaseType k, const std::string& id, const std::string& sqlite_path) {
    using test::env;
    if (k == DatabaseType::Postgres) {
        return {{"id", id}, {"name", "pg"}, {"db_type", "Postgres"}, {"host", *env("TAVRINO_PG_HOST")},
                {"port", std::stoi(*env("TAVRINO_PG_PORT"))}, {"username", *env("TAVRINO_PG_USER")},
                {"database", *env("TAVRINO_PG_DB")}, {"ssl_enabled", false}, {"ssh_enabled", false}};
    }
    if (k == DatabaseType::MySql) {
        return {{"id", id}, {"name", "my"}, {"db_type", "MySql"}, {"host", *env("TAVRINO_MY_HOST")},
                {"port", std::stoi(*env("TAVRINO_MY_PORT"))}, {"username", *env("TAVRINO_MY_USER")},
                {"database", *env("TAVRINO_MY_DB")}, {"ssl_enabled", false}, {"ssh_enabled", false}};
    }
    return {{"id", id}, {"name", "lite"}, {"db_type", "Sqlite"}, {"database", sqlite_path},
            {"ssl_enabled", false}, {"ssh_enabled", false}};
}

std::optional<std::string> password_for(DatabaseType k) {
    if (k == DatabaseType::Postgres) return test::env("TAVRINO_PG_PASSWORD");
    if (k == DatabaseType::MySql) return test::env("TAVRINO_MY_PASSWORD");
    return std::nullopt;
}

class HeadlessQuery : public ::testing::TestWithParam<DatabaseType> {
protected:
    void SetUp() override {
        if (!test::servers_available(GetParam())) GTEST_SKIP() << "test servers not running";
        sqlite_path = dir.path() + "/h.db";
        sqlite3* db = nullptr;
        sqlite3_open(sqlite_path.c_str(), &db);
        sqlite3_close(db);
        conn = Uuid::random_v4().to_string();
        json args = {{"config", config_for(GetParam(), conn, sqlite_path)}};
        if (auto pw = password_for(GetParam())) args["password"] = *pw;
        json a = hl.call("connect", args);
        ASSERT_TRUE(a.contains("ok")) << a.dump();
    }
    json query(const std::string& sql, json extra = json::object()) {
        extra["connectionId"] = conn;
        extra["sql"] = sql;
        return hl.call("execute_query", extra);
    }

    test::TempDir dir;
    std::string sqlite_path;
    Headless hl;
    std::string conn;
};

TEST_P(HeadlessQuery, PagedQueryWithCountAndTrailingComment) {
    std::string table = test::unique_table("hl");
    std::string q = GetParam() == DatabaseType::MySql ? "`" : "\"";
    ASSERT_TRUE(query("CREATE TABLE " + table + " (id INTEGER, " + q + "v" + q + " BIGINT)").contains("ok"));
    std::string ins;
    for (int i = 1; i <= 25; ++i) {
        ins += "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 9223372036854775807);";
    }
    json a = query(ins);
    ASSERT_TRUE(a.contains("ok")) << a.dump();
    EXPECT_EQ(a["ok"]["affected_rows"], 25);

    a = query("SELECT id, v FROM " + table + " ORDER BY id -- oldest first", {{"page", 2}, {"pageSize", 10}});
    ASSERT_TRUE(a.contains("ok")) << a.dump();
    EXPECT_EQ(a["ok"]["rows"].size(), 5u);
    EXPECT_EQ(a["ok"]["total_count"], 25);
    EXPECT_EQ(a["ok"]["rows"][0], json({21, 9223372036854775807LL}));
    a = query("SELECT id, v FROM " + table + " ORDER BY id", {{"page", 1}, {"pageSize", 10}});
    EXPECT_EQ(a["ok"]["rows"].size(), 10u);
    EXPECT_EQ(a["ok"]["rows"][0][0], 11);
    EXPECT_EQ(a["ok"]["total_count"], 25);

    a = query("INSERT INTO " + table + " VALUES (1, 1); SELECT * FROM " + table + "_none");
    ASSERT_TRUE(a.contains("err"));
    EXPECT_NE(a["err"].get<std::string>().find(table + "_none"), std::string::npos) << a.dump();
    query("DROP TABLE " + table);
}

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
    EXPECT_TRUE(a["ok"].is_null()) << a.dump();
    ASSERT_TRUE(hl.wait([&](const auto& l) { return Headless::ended(l, id); }));
    auto ev = hl.events(id);
    ASSERT_EQ(ev.size(), 5u);
    EXPECT_EQ(ev[0]["event"], "query-metadata");
    EXPECT_EQ(ev[1]["payload"]["rows"].size(), 1000u);
    EXPECT_EQ(ev[2]["payload"]["rows"].size(), 1000u);
    EXPECT_EQ(ev[3]["payload"]["rows"].size(), 500u);
    EXPECT_EQ(ev[3]["payload"]["rows"][499][0], 2500);
    EXPECT_EQ(ev[4]["event"], "query-complete");
    EXPECT_EQ(ev[4]["payload"]["total_rows"], 2500);

    std::string marker = "mk" + Uuid::random_v4().to_string().substr(0, 10);
    std::string long_sql = GetParam() == DatabaseType::Postgres ? "SELECT pg_sleep(30) /* " + marker + " */"
                           : GetParam() == DatabaseType::MySql  ? "SELECT SLEEP(30) /* " + marker + " */"
                                                                : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                                                  "FROM c) SELECT count(*) FROM c";
    std::string long_id = Uuid::random_v4().to_string();
    hl.call("execute_query_streaming", {{"connectionId", conn}, {"queryId", long_id}, {"sql", long_sql}});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(hl.call("cancel_query", {{"queryId", long_id}})["ok"].is_null());
    auto t0 = std::chrono::steady_clock::now();
    a = query("SELECT 1");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    ASSERT_TRUE(a.contains("ok")) << a.dump();
    EXPECT_EQ(a["ok"]["rows"], json({{1}}));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(hl.events(long_id).empty());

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
    const std::string sql =
        k == DatabaseType::Postgres ? "SELECT g, pg_sleep(0) FROM generate_series(1, 50000000) g /* " + marker + " */"
        : k == DatabaseType::MySql  ? "SELECT seq FROM seq_1_to_50000000 /* " + marker + " */"
                                    : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";
    for (int trial = 0; trial < 40; ++trial) {
        const std::string qid = Uuid::random_v4().to_string();
        const int start_id = hl.next_id(), cancel_id = hl.next_id();
        hl.send_raw(hl.line("execute_query_streaming", {{"connectionId", conn}, {"queryId", qid}, {"sql", sql}}, start_id) +
                    hl.line("cancel_query", {{"queryId", qid}}, cancel_id));
        auto answered = [&](const std::vector<json>& lines, int id) {
            for (const auto& l : lines) {
                if (l.contains("id") && l["id"] == id) return true;
            }
            return false;
        };
        ASSERT_TRUE(hl.wait([&](const auto& l) { return answered(l, start_id) && answered(l, cancel_id); }));
        std::this_thread::sleep_for(150ms);
        auto lines = hl.lines();
        std::size_t cancel_at = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].contains("id") && lines[i]["id"] == cancel_id) cancel_at = i;
        }
        int batches_after = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto& l = lines[i];
            if (!l.contains("event") || l["payload"]["query_id"] != qid) continue;
            EXPECT_NE(l["event"], "query-complete") << "trial " << trial;
            EXPECT_NE(l["event"], "query-error") << "trial " << trial << " " << l.dump();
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

INSTANTIATE_TEST_SUITE_P(Kinds, HeadlessQuery, ::testing::ValuesIn(test::all_kinds()),
                         [](const auto& info) { return test::kind_name(info.param); });

}  // namespace
}  // namespace tavrino
