// Sidebar listing of a database holding 2,000 tables, on each kind whose server is running
// (the variables of scripts/services.sh): get_sidebar_items through the command path, beside
// the same catalog statements run alone on a bare client connection.
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/query_engine/catalog_sql.hpp"
#include "core/uuid.hpp"
#include "lib/dispatcher.hpp"
#include "support/test_servers.hpp"

using namespace tavrino;
using Clock = std::chrono::steady_clock;

namespace {

// Each bench creates this many tables, named t1 to t2000, before any timing starts.
constexpr int kTables = 2000;
// An odd count keeps median_ms exact: with 7 samples, index 7 / 2 = 3 is the true middle one.
constexpr int kRuns = 7;

// The postgres and mysql members are optionals. main tests them before it calls a bench, so the
// benches dereference them without a check of their own.
const test::TestServers& servers() { return test::TestServers::get(); }

// Runs fn kRuns times in a row and returns the middle duration. No warm-up run is dropped; the
// median absorbs a slow first call: 9, 2, 2, 3, 2, 2, 2 sorts to 2, 2, 2, 2, 2, 3, 9 and gives 2.
double median_ms(const std::function<void()>& fn) {
    std::vector<double> t;
    for (int i = 0; i < kRuns; ++i) {
        auto s = Clock::now();
        fn();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Runs a command on this thread; exits on an error.
std::string command(const std::shared_ptr<AppState>& state, const char* name, const nlohmann::json& args) {
    // The reply callback writes to these two locals, and they are read as soon as run_command
    // returns. The answer must therefore have arrived by then; with no answer, ok stays false and
    // the call counts as failed.
    std::string out;
    bool ok = false;
    runtime::Reply reply([&](bool o, std::string p) {
        ok = o;
        out = std::move(p);
    });
    // Events raised while the command runs go to a null sink, so the reply is the only output
    // looked at.
    CommandContext ctx{state, std::make_shared<runtime::NullEventSink>()};
    run_command(find_command(name), ctx, name, args.dump(), reply);
    if (!ok) {
        std::fprintf(stderr, "%s failed: %s\n", name, out.c_str());
        std::exit(1);
    }
    return out;
}

// The statements get_sidebar_items runs, taken from the catalog itself.
const CatalogStatements& statements(DatabaseType kind) { return catalog_statements(kind); }

// Opens one bare libpq connection, which the caller ends with PQfinish. keys and vals are parallel
// arrays, matched by position and both closed by a nullptr at the same index, so a new parameter
// has to be added to both.
PGconn* pg_open(const std::string& db) {
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const auto& pg = *servers().postgres;
    // Held in a named local because vals keeps only its c_str() pointer, which must stay valid
    // until the connect call.
    const std::string port = std::to_string(pg.port);
    const char* vals[] = {pg.host.c_str(), port.c_str(), pg.user.c_str(), pg.password.c_str(), db.c_str(), nullptr};
    // The final 0 turns off expansion of dbname, so db is taken as a plain name and not parsed as
    // a connection string.
    PGconn* c = PQconnectdbParams(keys, vals, 0);
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "postgres: %s", PQerrorMessage(c));
        std::exit(1);
    }
    return c;
}

// Accepts both a command without rows (the DDL) and a row set (the catalog queries). PQexec
// collects the whole result in client memory before it returns, so the reference time includes the
// transfer of all rows.
void pg_exec(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "postgres: %s", PQerrorMessage(c));
        std::exit(1);
    }
    PQclear(r);
}

// Opens a bare client connection, to be ended with mysql_close. A null db selects no default
// database, which the first connection needs because the bench database does not exist yet.
MYSQL* my_open(const char* db) {
    MYSQL* m = mysql_init(nullptr);
    unsigned proto = MYSQL_PROTOCOL_TCP;
    // Forces TCP, since the client library would otherwise take the host name "localhost" to mean
    // the Unix socket.
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &proto);
    const auto& my = *servers().mysql;
    // CLIENT_MULTI_STATEMENTS is what lets my_exec send a string of many statements separated by
    // semicolons.
    if (!mysql_real_connect(m, my.host.c_str(), my.user.c_str(), my.password.c_str(), db, my.port, nullptr,
                            CLIENT_MULTI_STATEMENTS)) {
        std::fprintf(stderr, "mariadb: %s\n", mysql_error(m));
        std::exit(1);
    }
    return m;
}

void my_exec(MYSQL* m, const std::string& sql) {
    if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
        std::fprintf(stderr, "mariadb: %s\n", mysql_error(m));
        std::exit(1);
    }
    // Each statement of a multi-statement string has a result of its own, and the connection
    // accepts no new command until they have been taken. mysql_store_result gives null for a
    // statement without rows, such as CREATE TABLE; mysql_next_result gives 0 while another result
    // follows.
    do {
        if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
    } while (mysql_next_result(m) == 0);
}

// The ratio is command time over reference time, so 2.00 means the command path took twice as long
// as the bare statements. A reference of zero prints 0.00 instead of dividing.
void report(const char* kind, std::size_t items, double cmd_ms, double ref_ms) {
    std::printf("%-9s %5zu items  get_sidebar_items %8.2f ms  catalog statements alone %8.2f ms  ratio %.2f\n", kind,
                items, cmd_ms, ref_ms, ref_ms > 0 ? cmd_ms / ref_ms : 0.0);
}

std::size_t count_items(const std::string& json) { return nlohmann::json::parse(json).size(); }

void bench_postgres() {
    // The last group of a UUID's 36-character text starts at offset 24. Its 12 hex digits make a
    // name that differs per run and has no hyphen, so it can go into the SQL unquoted.
    const std::string db = "tvc_bench_" + Uuid::random_v4().to_string().substr(24);
    const auto& pg = *servers().postgres;
    // This connection stays on the configured database, because PostgreSQL cannot drop a database
    // from a session that is connected to it.
    PGconn* root = pg_open(pg.database);
    pg_exec(root, "CREATE DATABASE " + db);
    PGconn* c = pg_open(db);
    // One DO block loops on the server, so the 2,000 tables cost a single round trip; format()
    // puts the loop number in place of %s.
    pg_exec(c,
            "DO $$ BEGIN FOR i IN 1.." + std::to_string(kTables) +
                " LOOP EXECUTE format('CREATE TABLE t%s (id int primary key, v text)', i); END LOOP; END $$;");

    auto state = AppState::create();
    std::string id = Uuid::random_v4().to_string();
    nlohmann::json cfg = {{"id", id}, {"name", "bench"}, {"db_type", "Postgres"}, {"host", pg.host},
                          {"port", pg.port}, {"username", pg.user},
                          {"database", db}, {"ssl_enabled", false}, {"ssh_enabled", false}};
    command(state, "connect", {{"config", cfg}, {"password", pg.password}});
    std::string out;
    // Each run overwrites out, so the item count comes from the last reply and the JSON is parsed
    // outside the timing.
    double cmd = median_ms([&] { out = command(state, "get_sidebar_items", {{"connectionId", id}}); });
    double ref = median_ms([&] {
        pg_exec(c, statements(DatabaseType::Postgres).sidebar_tables);
        pg_exec(c, statements(DatabaseType::Postgres).sidebar_routines);
    });
    report("postgres", count_items(out), cmd, ref);
    // Both users of the bench database, the bare connection and the application state, are let go
    // before the DROP. WITH (FORCE) ends any session that still lingers.
    PQfinish(c);
    state.reset();
    pg_exec(root, "DROP DATABASE " + db + " WITH (FORCE)");
    PQfinish(root);
}

void bench_mysql() {
    const std::string db = "tvc_bench_" + Uuid::random_v4().to_string().substr(24);
    MYSQL* root = my_open(nullptr);
    my_exec(root, "CREATE DATABASE " + db);
    MYSQL* c = my_open(db.c_str());
    std::string ddl;
    // The statements are joined into one string of just under 100 KB and sent by a single my_exec
    // call.
    for (int i = 1; i <= kTables; ++i) ddl += "CREATE TABLE t" + std::to_string(i) + " (id int primary key, v text);";
    my_exec(c, ddl);

    auto state = AppState::create();
    std::string id = Uuid::random_v4().to_string();
    const auto& my = *servers().mysql;
    nlohmann::json cfg = {{"id", id}, {"name", "bench"}, {"db_type", "MySql"}, {"host", my.host},
                          {"port", my.port}, {"username", my.user},
                          {"database", db}, {"ssl_enabled", false}, {"ssh_enabled", false}};
    command(state, "connect", {{"config", cfg}, {"password", my.password}});
    std::string out;
    double cmd = median_ms([&] { out = command(state, "get_sidebar_items", {{"connectionId", id}}); });
    double ref = median_ms([&] {
        my_exec(c, statements(DatabaseType::MySql).sidebar_tables);
        my_exec(c, statements(DatabaseType::MySql).sidebar_routines);
    });
    report("mariadb", count_items(out), cmd, ref);
    mysql_close(c);
    state.reset();
    my_exec(root, "DROP DATABASE " + db);
    mysql_close(root);
}

void bench_sqlite() {
    auto dir = std::filesystem::temp_directory_path() / ("tvc_bench_" + Uuid::random_v4().to_string().substr(24));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "bench.db").string();
    sqlite3* c = nullptr;
    sqlite3_open(path.c_str(), &c);
    // One transaction around all the tables; without it SQLite would commit each CREATE TABLE
    // separately.
    std::string ddl = "BEGIN;";
    for (int i = 1; i <= kTables; ++i) ddl += "CREATE TABLE t" + std::to_string(i) + " (id integer primary key, v text);";
    ddl += "COMMIT;";
    sqlite3_exec(c, ddl.c_str(), nullptr, nullptr, nullptr);

    auto state = AppState::create();
    std::string id = Uuid::random_v4().to_string();
    // For SQLite the database field carries the file path, and there is no host, user or password.
    nlohmann::json cfg = {{"id", id}, {"name", "bench"}, {"db_type", "Sqlite"}, {"database", path},
                          {"ssl_enabled", false}, {"ssh_enabled", false}};
    command(state, "connect", {{"config", cfg}});
    std::string out;
    double cmd = median_ms([&] { out = command(state, "get_sidebar_items", {{"connectionId", id}}); });
    double ref = median_ms([&] {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(c, statements(DatabaseType::Sqlite).sidebar_tables.c_str(), -1, &st, nullptr);
        // Stepping to the end makes SQLite produce every row; the columns are not read. Unlike the
        // two server benches, this reference runs only the tables statement.
        while (sqlite3_step(st) == SQLITE_ROW) {
        }
        sqlite3_finalize(st);
    });
    report("sqlite", count_items(out), cmd, ref);
    // The bare handle and the application state are released before the directory with the
    // database file is deleted.
    sqlite3_close(c);
    state.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace

int main() {
    std::printf("sidebar of %d tables, median of %d runs\n", kTables, kRuns);
    // A server that is not configured skips its bench. SQLite needs none, so that bench runs in
    // any case.
    if (servers().postgres) bench_postgres();
    if (servers().mysql) bench_mysql();
    bench_sqlite();
    return 0;
}
