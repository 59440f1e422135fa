// Pools over the test servers for the query tests: each kind's pool is opened directly with the
// client library (the same session settings as the real openers) and registered in a Harness's
// connection manager under a fresh connection id.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include "core/connection_manager/pool.hpp"
#include "core/query_engine/session_setup.hpp"
#include "core/uuid.hpp"
#include "support/test_support.hpp"

namespace tavrino::test {

// Gives a test a ready connection id for any database kind, plus helpers to run SQL through it.
// QueryFixture::add wraps one of the open_test functions in a pool and registers it; query and
// must then send SQL through the execute_query command by that id. The PostgreSQL and MySQL
// openers read the server settings without checking that they exist, so a test has to ask
// servers_available, or use the macro at the end, before it adds such a pool.
inline std::string kind_name(DatabaseType k) {
    switch (k) {
        case DatabaseType::Postgres: return "Postgres";
        case DatabaseType::MySql: return "MySql";
        case DatabaseType::Sqlite: return "Sqlite";
    }
    return "?";
}

inline bool servers_available(DatabaseType k) {
    if (k == DatabaseType::Postgres) return TestServers::get().postgres.has_value();
    if (k == DatabaseType::MySql) return TestServers::get().mysql.has_value();
    return true;
}

inline std::unique_ptr<PgConnection> open_test_pg() {
    const DbServer& pg = *TestServers::get().postgres;
    std::string port = std::to_string(pg.port);
    // The two arrays are read in step up to the null key, so a new setting needs an entry at the
    // same position in both.
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
    const char* vals[] = {pg.host.c_str(), port.c_str(), pg.user.c_str(), pg.password.c_str(), pg.database.c_str(),
                          "disable", nullptr};
    PGconn* c = PQconnectdbParams(keys, vals, 0);
    if (PQstatus(c) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish frees it.
        std::string m = PQerrorMessage(c);
        PQfinish(c);
        throw Error(m);
    }
    // Wrapped before the session is prepared, so that the handle already has an owner if
    // prepare_session throws.
    auto conn = std::make_unique<PgConnection>(c);
    prepare_session(c);
    return conn;
}

inline std::unique_ptr<MySqlConnection> open_test_mysql() {
    MYSQL* m = mysql_init(nullptr);
    // Without this, a host of localhost would make the client use a Unix socket on Unix systems
    // and ignore the port.
    unsigned int proto = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &proto);
    const DbServer& my = *TestServers::get().mysql;
    if (!mysql_real_connect(m, my.host.c_str(), my.user.c_str(), my.password.c_str(), my.database.c_str(), my.port,
                            nullptr, 0)) {
        std::string e = mysql_error(m);
        mysql_close(m);
        throw Error(e);
    }
    auto conn = std::make_unique<MySqlConnection>(m);
    prepare_session(m);
    return conn;
}

inline std::unique_ptr<SqliteConnection> open_test_sqlite(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it carries the message.
        // It is null only when memory ran out, and closing null does nothing.
        std::string e = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        throw Error(e);
    }
    // Connections of one pool share the file, so a statement that meets another's lock waits up to
    // 5000 ms before it fails as busy.
    sqlite3_busy_timeout(db, 5000);
    auto conn = std::make_unique<SqliteConnection>(db);
    prepare_session(db);
    return conn;
}

// A unique name for a test's own table.
inline std::string unique_table(const std::string& stem) {
    // The counter separates names within the process, the random part separates runs that share a
    // server. The first 8 characters of a UUID come before its first dash, so the name needs no
    // quoting.
    static std::atomic<int> n{0};
    std::string u = Uuid::random_v4().to_string().substr(0, 8);
    return "tq_" + stem + "_" + u + "_" + std::to_string(n++);
}

// One connection of each kind inside a Harness.
struct QueryFixture {
    Harness h;
    TempDir dir;
    // Built from dir, so it must stay declared after it. SQLite pools added to one fixture all
    // open this same file.
    std::string sqlite_path = dir.path() + "/q.db";

    // Registers a pool of `kind` under a fresh id and returns the id's text.
    std::string add(DatabaseType kind, std::size_t max_size = 5) {
        Uuid id = Uuid::random_v4();
        PoolSettings s;
        s.max_size = max_size;
        PoolHandle pool;
        switch (kind) {
            case DatabaseType::Postgres:
                pool = PoolHandle::of(std::make_shared<PgPool>(s, [](auto) { return open_test_pg(); }));
                break;
            case DatabaseType::MySql:
                pool = PoolHandle::of(std::make_shared<MySqlPool>(s, [](auto) { return open_test_mysql(); }));
                break;
            case DatabaseType::Sqlite: {
                // The lambda captures a copy of the path, so the pool does not depend on the
                // fixture's address.
                std::string p = sqlite_path;
                pool = PoolHandle::of(std::make_shared<SqlitePool>(s, [p](auto) { return open_test_sqlite(p); }));
                break;
            }
        }
        h.state->connection_manager->put_record(ConnectionRecord::of(id, std::move(pool)));
        return id.to_string();
    }

    Answer query(const std::string& conn, const std::string& sql) {
        return h.call_args("execute_query", {{"connectionId", conn}, {"sql", sql}});
    }
    // Runs SQL that must succeed; returns the result value.
    nlohmann::json must(const std::string& conn, const std::string& sql) {
        Answer a = query(conn, sql);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. On failure the caller goes on with a null JSON value.
        EXPECT_TRUE(a.ok) << sql << " -> " << a.payload;
        return a.ok ? a.value() : nlohmann::json();
    }
};

inline std::vector<DatabaseType> all_kinds() {
    return {DatabaseType::Postgres, DatabaseType::MySql, DatabaseType::Sqlite};
}

}  // namespace tavrino::test

// GTEST_SKIP returns from the function it stands in, so the macro works only directly in a test
// body or another void function. The do-while makes it a single statement that takes a semicolon.
#define TAVRINO_REQUIRE_KIND(kind)                                                              \
    do {                                                                                       \
        if (!::tavrino::test::servers_available(kind)) GTEST_SKIP() << "test servers not running"; \
    } while (0)
