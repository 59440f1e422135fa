// The generic pool, on SQLite files (no server needed) and on the real PostgreSQL and MariaDB
// servers for the per-kind clean checks.
#include <signal.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/connection_manager/openers.hpp"
#include "core/connection_manager/pool.hpp"
#include "support/test_support.hpp"

namespace tavrino {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

std::string make_db(const TempDir& dir, const char* name = "p.db") {
    std::string path = dir.path() + "/" + name;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

struct CountingSqlite {
    std::string path;
    std::shared_ptr<std::atomic<int>> opened = std::make_shared<std::atomic<int>>(0);
    Pool<SqliteConnection>::Opener opener() {
        auto p = path;
        auto n = opened;
        return [p, n](Deadline) {
            ++*n;
            return open_sqlite(p);
        };
    }
};

TEST(ConnectionPool, CleanConnectionIsKeptAndReused) {
    TempDir dir;
    CountingSqlite c{make_db(dir)};
    SqlitePool pool(PoolSettings{1}, c.opener());
    { auto l = pool.acquire(); }
    EXPECT_EQ(pool.idle_count(), 1u);
    { auto l = pool.acquire(); }
    EXPECT_EQ(*c.opened, 1);
}

// A connection given back in a state the next user must not inherit is closed, never pooled.
TEST(ConnectionPool, DirtyOrDiscardedConnectionIsClosed) {
    struct Case {
        const char* name;
        std::function<void(Pool<SqliteConnection>::Lease&)> dirty;
    };
    std::vector<Case> cases = {
        {"open transaction",
         [](auto& l) { sqlite3_exec(l->native(), "BEGIN; INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr); }},
        {"unfinished statement",
         [](auto& l) {
             sqlite3_stmt* st = nullptr;
             sqlite3_prepare_v2(l->native(), "SELECT 1", -1, &st, nullptr);
             sqlite3_step(st);
         }},
        {"discarded", [](auto& l) { l.discard(); }},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        TempDir dir;
        CountingSqlite c{make_db(dir)};
        SqlitePool pool(PoolSettings{1}, c.opener());
        {
            auto l = pool.acquire();
            cs.dirty(l);
        }
        EXPECT_EQ(pool.idle_count(), 0u);
        EXPECT_EQ(pool.size(), 0u);
        {
            auto l = pool.acquire();
            EXPECT_NE(sqlite3_get_autocommit(l->native()), 0);
        }
        EXPECT_EQ(*c.opened, 2);
        // The open transaction was rolled back with its connection.
        auto l = pool.acquire();
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(l->native(), "SELECT count(*) FROM t", -1, &st, nullptr);
        sqlite3_step(st);
        EXPECT_EQ(sqlite3_column_int(st, 0), 0);
        sqlite3_finalize(st);
    }
}

TEST(ConnectionPool, AcquireTimesOutWithThePoolMessage) {
    TempDir dir;
    CountingSqlite c{make_db(dir)};
    PoolSettings s{1};
    s.acquire_timeout = 300ms;
    SqlitePool pool(s, c.opener());
    auto held = pool.acquire();
    try {
        auto second = pool.acquire();
        FAIL() << "acquire did not time out";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), kPoolTimeoutMessage);
    }
}

TEST(ConnectionPool, WaitersAreServedInOrder) {
    TempDir dir;
    CountingSqlite c{make_db(dir)};
    SqlitePool pool(PoolSettings{1}, c.opener());
    auto held = std::make_unique<SqlitePool::Lease>(pool.acquire());
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            auto l = pool.acquire();
            std::lock_guard lk(mu);
            order.push_back(i);
        });
        std::this_thread::sleep_for(50ms);  // each begins to wait after the one before
    }
    held.reset();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ConnectionPool, UpkeepClosesIdleAndOldConnections) {
    TempDir dir;
    CountingSqlite c{make_db(dir)};
    {
        PoolSettings s{1};
        s.idle_timeout = 50ms;
        SqlitePool pool(s, c.opener());
        { auto l = pool.acquire(); }
        std::this_thread::sleep_for(80ms);
        pool.upkeep();
        EXPECT_EQ(pool.idle_count(), 0u);
        EXPECT_EQ(pool.size(), 0u);
    }
    {
        PoolSettings s{1};
        s.max_lifetime = 50ms;
        SqlitePool pool(s, c.opener());
        int before = *c.opened;
        { auto l = pool.acquire(); }
        std::this_thread::sleep_for(80ms);
        { auto l = pool.acquire(); }  // the old one is past its lifetime: a new one is opened
        EXPECT_EQ(*c.opened, before + 2);
    }
}

TEST(ConnectionPool, LeaseOutlivesItsPool) {
    TempDir dir;
    CountingSqlite c{make_db(dir)};
    auto pool = std::make_shared<SqlitePool>(PoolSettings{1}, c.opener());
    auto lease = std::make_unique<SqlitePool::Lease>(pool->acquire());
    pool.reset();  // the last holder of the pool lets go while the connection is out
    EXPECT_EQ(sqlite3_exec((*lease)->native(), "SELECT 1", nullptr, nullptr, nullptr), SQLITE_OK);
    lease.reset();  // closed, not returned to a pool that is gone
}

TEST(ConnectionPool, AtMostMaxSizeConnectionsOpen) {
    TempDir dir;
    CountingSqlite c{make_db(dir)};
    PoolSettings s{3};
    s.acquire_timeout = 200ms;
    SqlitePool pool(s, c.opener());
    std::vector<SqlitePool::Lease> leases;
    for (int i = 0; i < 3; ++i) leases.push_back(pool.acquire());
    EXPECT_EQ(pool.size(), 3u);
    EXPECT_THROW(pool.acquire(), Error);
    leases.clear();
    EXPECT_EQ(pool.idle_count(), 3u);
}

// SQLite connections carry no mutex of their own, so the pool must never hand one connection
// to two callers at once: many threads lease, use and give back, and no handle is ever held twice.
TEST(ConnectionPool, TwoCallersNeverShareASqliteConnection) {
    TempDir dir;
    CountingSqlite c{make_db(dir)};
    PoolSettings s{3};
    s.acquire_timeout = 30s;
    SqlitePool pool(s, c.opener());
    {
        auto l = pool.acquire();
        EXPECT_EQ(sqlite3_db_mutex(l->native()), nullptr) << "opened with a mutex of its own";
    }
    std::mutex mu;
    std::set<sqlite3*> held;
    std::atomic<int> shared{0}, uses{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                auto l = pool.acquire();
                sqlite3* db = l->native();
                {
                    std::lock_guard lk(mu);
                    if (!held.insert(db).second) ++shared;
                }
                if (sqlite3_exec(db, "SELECT count(*) FROM t", nullptr, nullptr, nullptr) == SQLITE_OK) ++uses;
                {
                    std::lock_guard lk(mu);
                    held.erase(db);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.load(), 0);
    EXPECT_EQ(uses.load(), 8 * 150);
    EXPECT_LE(*c.opened, 3);
}

TEST(ConnectionPool, OpenerFailureFreesItsSlot) {
    PoolSettings s{1};
    s.acquire_timeout = 200ms;
    std::atomic<int> calls{0};
    SqlitePool pool(s, [&](Deadline) -> std::unique_ptr<SqliteConnection> {
        ++calls;
        throw Error("no such file");
    });
    for (int i = 0; i < 3; ++i) {
        try {
            pool.acquire();
            FAIL();
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "no such file");
        }
    }
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(pool.size(), 0u);
}

// ---- clean checks of the server kinds ----

PgSettings pg_test_settings() {
    PgSettings s;
    s.host = *test::env("TAVRINO_PG_HOST");
    s.port = static_cast<std::uint16_t>(std::stoi(*test::env("TAVRINO_PG_PORT")));
    s.user = *test::env("TAVRINO_PG_USER");
    s.password = *test::env("TAVRINO_PG_PASSWORD");
    s.dbname = *test::env("TAVRINO_PG_DB");
    return s;
}

MySqlSettings my_test_settings() {
    MySqlSettings s;
    s.host = *test::env("TAVRINO_MY_HOST");
    s.port = static_cast<std::uint16_t>(std::stoi(*test::env("TAVRINO_MY_PORT")));
    s.user = *test::env("TAVRINO_MY_USER");
    s.password = *test::env("TAVRINO_MY_PASSWORD");
    s.database = *test::env("TAVRINO_MY_DB");
    return s;
}

TEST(ConnectionPool, PostgresOpenTransactionOrFailedStatementIsNotPooled) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    auto s = pg_test_settings();
    PgPool pool(PoolSettings{5}, [s](Deadline d) { return open_pg(s, d, true); });
    for (const char* sql : {"BEGIN", "BEGIN; SELECT 1/0"}) {
        SCOPED_TRACE(sql);
        {
            auto l = pool.acquire();
            PQclear(PQexec(l->native(), sql));
            EXPECT_NE(PQtransactionStatus(l->native()), PQTRANS_IDLE);
        }
        EXPECT_EQ(pool.idle_count(), 0u);
    }
    {
        auto l = pool.acquire();
        PQclear(PQexec(l->native(), "SELECT 1"));
    }
    pool.wait_for_give_backs();
    EXPECT_EQ(pool.idle_count(), 1u);
}

TEST(ConnectionPool, MySqlUnreadRowsOrOpenTransactionIsNotPooled) {
    TAVRINO_REQUIRE_ENV("TAVRINO_MY_PORT");
    auto s = my_test_settings();
    MySqlPool pool(PoolSettings{5}, [s](Deadline d) { return open_mysql(s, d, true); });
    struct Case {
        const char* name;
        std::function<void(MYSQL*)> run;
        bool kept;
    };
    std::vector<Case> cases = {
        {"result not read", [](MYSQL* m) { mysql_query(m, "SELECT 1 UNION SELECT 2"); }, false},
        {"rows of a use_result not fetched",
         [](MYSQL* m) {
             mysql_query(m, "SELECT 1 UNION SELECT 2");
             MYSQL_RES* r = mysql_use_result(m);
             mysql_fetch_row(r);
             // the result object is deliberately left unread
             (void)r;
         },
         false},
        {"open transaction", [](MYSQL* m) { mysql_query(m, "START TRANSACTION"); }, false},
        // The next user's writes would never be committed.
        {"autocommit off", [](MYSQL* m) { mysql_query(m, "SET autocommit = 0"); }, false},
        {"autocommit off among other settings", [](MYSQL* m) { mysql_query(m, "SET @y = 1, autocommit = 0"); }, false},
        {"autocommit off and on again",
         [](MYSQL* m) {
             mysql_query(m, "SET autocommit = 0");
             mysql_query(m, "SET autocommit = 1");
         },
         true},
        {"clean",
         [](MYSQL* m) {
             mysql_query(m, "SELECT 1");
             mysql_free_result(mysql_store_result(m));
         },
         true},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        std::size_t before = pool.idle_count();
        {
            auto l = pool.acquire();
            before = pool.idle_count();
            cs.run(l->native());
        }
        pool.wait_for_give_backs();
        EXPECT_EQ(pool.idle_count(), before + (cs.kept ? 1 : 0));
    }
}

// A password in a client library's message is hidden only where it stands apart from letters and
// digits on both sides, so the message keeps its words.
TEST(Scrub, HidesThePasswordOnlyWhereItStandsApart) {
    struct Case {
        const char* text;
        const char* secret;
        const char* expected;
    };
    const Case cases[] = {
        {"connection to server at \"127.0.0.1\", port 1 failed", "p", "connection to server at \"127.0.0.1\", port 1 failed"},
        {"password authentication failed for user \"p\"", "p", "password authentication failed for user \"********\""},
        {"p", "p", "********"},
        {"p p-p pp", "p", "******** ********-******** pp"},
        {"secret=hunter2; again hunter2.", "hunter2", "secret=********; again ********."},
        {"xhunter2 hunter2x hunter22", "hunter2", "xhunter2 hunter2x hunter22"},
        {"aaa", "aa", "aaa"},
        {"(aa)(aa)", "aa", "(********)(********)"},
        // Letters and digits of any script count; other characters do not.
        {"\xc3\xa9p p\xc3\xa9 \xc2\xabp\xc2\xbb \xd9\xa1p", "p", "\xc3\xa9p p\xc3\xa9 \xc2\xab********\xc2\xbb \xd9\xa1p"},
        {"\xff" "p" "\xfe", "p", "\xff********\xfe"},
        {"no password here", "", "no password here"},
        {"'!x!' and !x!y and !x!.", "!x!", "'********' and !x!y and ********."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(scrub(c.text, c.secret), c.expected);
    }
}

// The give-back ping runs after the caller has gone on. The server's backend is stopped
// (SIGSTOP) so that the ping cannot be answered until it is resumed.
struct StoppedBackend {
    int pid;
    explicit StoppedBackend(int p) : pid(p) { ok = ::kill(pid, SIGSTOP) == 0; }
    ~StoppedBackend() { resume(); }
    void resume() {
        if (pid) ::kill(pid, SIGCONT);
        pid = 0;
    }
    bool ok = false;
};

// Gives the lease back on another thread; false when that took longer than `limit`.
bool gives_back_within(std::unique_ptr<PgPool::Lease> lease, std::chrono::milliseconds limit) {
    auto done = std::async(std::launch::async, [l = std::move(lease)]() mutable { l.reset(); });
    return done.wait_for(limit) == std::future_status::ready;
}

TEST(ConnectionPool, PostgresGiveBackTestRunsOffTheCallersPathAndHandsNothingOutBeforeItEnds) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    auto s = pg_test_settings();
    PoolSettings settings{1};
    settings.acquire_timeout = 300ms;
    PgPool pool(settings, [s](Deadline d) { return open_pg(s, d, true); });
    auto lease = std::make_unique<PgPool::Lease>(pool.acquire());
    const int pid = PQbackendPID((*lease)->native());
    StoppedBackend stopped(pid);
    if (!stopped.ok) GTEST_SKIP() << "cannot stop the server's backend process";
    // The caller is not held up by the ping the stopped backend cannot answer.
    ASSERT_TRUE(gives_back_within(std::move(lease), 2s)) << "give-back waited for its ping";
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.idle_count(), 0u);
    // The only connection is under its test: nobody gets it, and no second one may be opened.
    EXPECT_THROW(pool.acquire(), Error);
    stopped.resume();
    pool.wait_for_give_backs();
    EXPECT_EQ(pool.idle_count(), 1u);
    auto again = pool.acquire();
    EXPECT_EQ(PQbackendPID(again->native()), pid);
}

TEST(ConnectionPool, PostgresConnectionGivenBackDirtyOrDeadIsClosed) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    auto s = pg_test_settings();
    PgPool pool(PoolSettings{2}, [s](Deadline d) { return open_pg(s, d, true); });
    {
        // Dirty: closed at once, without a test (its stopped backend could not answer one).
        auto lease = std::make_unique<PgPool::Lease>(pool.acquire());
        PQclear(PQexec((*lease)->native(), "BEGIN"));
        StoppedBackend stopped(PQbackendPID((*lease)->native()));
        if (!stopped.ok) GTEST_SKIP() << "cannot stop the server's backend process";
        ASSERT_TRUE(gives_back_within(std::move(lease), 2s));
        EXPECT_EQ(pool.size(), 0u);
    }
    {
        // Clean but its backend is gone: the ping fails and the connection is closed.
        auto lease = pool.acquire();
        auto other = pool.acquire();
        const int pid = PQbackendPID(lease->native());
        PQclear(PQexec(other->native(), ("SELECT pg_terminate_backend(" + std::to_string(pid) + ")").c_str()));
        for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    }
    pool.wait_for_give_backs();
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_EQ(pool.idle_count(), 1u);
}

}  // namespace
}  // namespace tavrino
