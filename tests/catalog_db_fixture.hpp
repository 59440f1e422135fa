// A fresh database of each kind for one test: created directly with the client library, opened
// in a Harness with `connect`, and removed afterwards. Setup SQL runs on its own admin
// connection, so a fixture never depends on the commands under test.
#pragma once

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/uuid.hpp"
#include "support/test_support.hpp"

namespace tavrino::test {

enum class Kind { Postgres, MySql, Sqlite };

inline const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Postgres: return "Postgres";
        case Kind::MySql: return "MySql";
        case Kind::Sqlite: return "Sqlite";
    }
    return "?";
}

inline std::string param_name(const ::testing::TestParamInfo<Kind>& info) { return kind_name(info.param); }

// "tvc_" and 12 random hex digits: a name no other test uses.
inline std::string unique_name(const std::string& prefix = "tvc_") {
    return prefix + Uuid::random_v4().to_string().substr(24);
}

// A connection to `db` as the servers' test user; throws with the server's text.
inline std::unique_ptr<PGconn, decltype(&PQfinish)> pg_open(const std::string& db) {
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    std::string host = *env("TAVRINO_PG_HOST"), port = *env("TAVRINO_PG_PORT"), user = *env("TAVRINO_PG_USER"),
                pw = *env("TAVRINO_PG_PASSWORD");
    const char* vals[] = {host.c_str(), port.c_str(), user.c_str(), pw.c_str(), db.c_str(), nullptr};
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdbParams(keys, vals, 0), &PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c.get()));
    return c;
}

// Runs SQL (several statements allowed) as the servers' test user; throws with the server's text.
inline void pg_exec(const std::string& db, const std::string& sql) {
    auto guard = pg_open(db);
    PGconn* c = guard.get();
    PGresult* r = PQexec(c, sql.c_str());
    std::unique_ptr<PGresult, decltype(&PQclear)> rg(r, &PQclear);
    auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(c));
}

// The first column of the first row as text ("" when there is none).
inline std::string pg_value(const std::string& db, const std::string& sql) {
    auto guard = pg_open(db);
    PGconn* c = guard.get();
    PGresult* r = PQexec(c, sql.c_str());
    std::unique_ptr<PGresult, decltype(&PQclear)> rg(r, &PQclear);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(c));
    return PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
}

inline MYSQL* my_open(const std::string& db) {
    MYSQL* m = mysql_init(nullptr);
    unsigned proto = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &proto);
    std::string host = *env("TAVRINO_MY_HOST"), user = *env("TAVRINO_MY_USER"), pw = *env("TAVRINO_MY_PASSWORD");
    unsigned port = std::stoi(*env("TAVRINO_MY_PORT"));
    if (!mysql_real_connect(m, host.c_str(), user.c_str(), pw.c_str(), db.empty() ? nullptr : db.c_str(), port,
                            nullptr, CLIENT_MULTI_STATEMENTS)) {
        std::string e = mysql_error(m);
        mysql_close(m);
        throw std::runtime_error(e);
    }
    return m;
}

inline void my_exec(const std::string& db, const std::string& sql) {
    MYSQL* m = my_open(db);
    std::unique_ptr<MYSQL, decltype(&mysql_close)> guard(m, &mysql_close);
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(m));
    do {
        if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
        else if (mysql_errno(m)) throw std::runtime_error(mysql_error(m));
    } while (mysql_next_result(m) == 0);
    if (mysql_errno(m)) throw std::runtime_error(mysql_error(m));
}

inline std::string my_value(const std::string& db, const std::string& sql) {
    MYSQL* m = my_open(db);
    std::unique_ptr<MYSQL, decltype(&mysql_close)> guard(m, &mysql_close);
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw std::runtime_error(mysql_error(m));
    MYSQL_RES* r = mysql_store_result(m);
    if (!r) throw std::runtime_error(mysql_error(m));
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> rg(r, &mysql_free_result);
    MYSQL_ROW row = mysql_fetch_row(r);
    return row && row[0] ? row[0] : "";
}

inline void sqlite_exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> guard(db, &sqlite3_close);
    if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string e = err ? err : "sqlite error";
        sqlite3_free(err);
        throw std::runtime_error(e);
    }
}

inline std::string sqlite_value(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open(path.c_str(), &db);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> guard(db, &sqlite3_close);
    if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> sg(st, &sqlite3_finalize);
    if (sqlite3_step(st) != SQLITE_ROW) return "";
    const unsigned char* t = sqlite3_column_text(st, 0);
    return t ? reinterpret_cast<const char*>(t) : "";
}

// One fresh database of a kind, connected under its own id in its own Harness.
class TestDb {
public:
    // Nothing when the servers for `kind` are not running.
    static bool available(Kind kind) {
        if (kind == Kind::Postgres) return env("TAVRINO_PG_PORT").has_value();
        if (kind == Kind::MySql) return env("TAVRINO_MY_PORT").has_value();
        return true;
    }

    explicit TestDb(Kind kind) : kind_(kind), id_(Uuid::random_v4().to_string()) {
        if (kind == Kind::Sqlite) {
            name_ = dir_.path() + "/" + unique_name() + ".db";
            sqlite_exec(name_, "PRAGMA user_version = 0;");
        } else {
            name_ = unique_name();
            admin_root("CREATE DATABASE " + name_);
        }
    }

    ~TestDb() {
        try {
            if (kind_ == Kind::Postgres) pg_exec(*env("TAVRINO_PG_DB"), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
            if (kind_ == Kind::MySql) my_exec("", "DROP DATABASE IF EXISTS " + name_);
        } catch (const std::exception&) {
        }
    }

    TestDb(const TestDb&) = delete;
    TestDb& operator=(const TestDb&) = delete;

    Kind kind() const { return kind_; }
    const std::string& id() const { return id_; }
    // The database name (SQLite: the file's path).
    const std::string& name() const { return name_; }
    const char* dialect() const { return kind_ == Kind::MySql ? "mysql" : kind_ == Kind::Postgres ? "postgres" : "sqlite"; }

    // Setup SQL inside this test's database.
    void admin(const std::string& sql) const {
        switch (kind_) {
            case Kind::Postgres: pg_exec(name_, sql); break;
            case Kind::MySql: my_exec(name_, sql); break;
            case Kind::Sqlite: sqlite_exec(name_, sql); break;
        }
    }
    // SQL outside this database (PostgreSQL: the test database; MySQL: no default database).
    void admin_root(const std::string& sql) const {
        if (kind_ == Kind::Postgres) pg_exec(*env("TAVRINO_PG_DB"), sql);
        if (kind_ == Kind::MySql) my_exec("", sql);
    }
    std::string value(const std::string& sql) const {
        switch (kind_) {
            case Kind::Postgres: return pg_value(name_, sql);
            case Kind::MySql: return my_value(name_, sql);
            case Kind::Sqlite: return sqlite_value(name_, sql);
        }
        return "";
    }

    nlohmann::json config() const {
        nlohmann::json c = {{"id", id_}, {"name", "t"}, {"ssl_enabled", false}, {"ssh_enabled", false},
                            {"database", name_}};
        if (kind_ == Kind::Postgres) {
            c["db_type"] = "Postgres";
            c["host"] = *env("TAVRINO_PG_HOST");
            c["port"] = std::stoi(*env("TAVRINO_PG_PORT"));
            c["username"] = *env("TAVRINO_PG_USER");
        } else if (kind_ == Kind::MySql) {
            c["db_type"] = "MySql";
            c["host"] = *env("TAVRINO_MY_HOST");
            c["port"] = std::stoi(*env("TAVRINO_MY_PORT"));
            c["username"] = *env("TAVRINO_MY_USER");
        } else {
            c["db_type"] = "Sqlite";
        }
        return c;
    }

    // Opens the connection (after the setup SQL that must precede it); fails the test on error.
    void connect() {
        nlohmann::json args = {{"config", config()}};
        if (kind_ == Kind::Postgres) args["password"] = *env("TAVRINO_PG_PASSWORD");
        if (kind_ == Kind::MySql) args["password"] = *env("TAVRINO_MY_PASSWORD");
        Answer a = h.call_args("connect", args);
        ASSERT_TRUE(a.ok) << a.payload;
    }

    // Calls a command with this connection's id added to `args`.
    Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        args["connectionId"] = id_;
        return h.call_args(command, args);
    }
    // The command's value; fails the test when it answers an error.
    nlohmann::json ok(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        Answer a = call(command, std::move(args));
        EXPECT_TRUE(a.ok) << command << ": " << a.payload;
        return a.ok ? a.value() : nlohmann::json();
    }

    Harness h;

private:
    Kind kind_;
    std::string id_;
    std::string name_;
    TempDir dir_;
};

// A parameterised test over every kind, skipped for servers that are not running.
class EveryKind : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (!TestDb::available(GetParam())) GTEST_SKIP() << "servers not running (run scripts/test.sh)";
    }
};

}  // namespace tavrino::test
