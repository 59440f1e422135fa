// Rows per second of query execution and streaming against a bare client-library fetch loop,
// per database kind, and the peak resident memory of a long stream.
//
//   query_bench speed KIND ROWS   (KIND: pg, mysql, sqlite) — prints one line per measurement
//   query_bench rss KIND ROWS     — streams ROWS rows; prints the peak RSS after 100k and at the end
//
// The servers are those of scripts/services.sh (TAVRINO_* variables); SQLite uses
// $TAVRINO_BENCH_SQLITE (a file that this program fills when its table is missing).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include "core/connection_manager/connection_manager.hpp"
#include "core/connection_manager/openers.hpp"
#include "core/connection_manager/pool.hpp"
#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"
#include "core/records.hpp"
#include "support/test_servers.hpp"

using namespace tavrino;
using Clock = std::chrono::steady_clock;

namespace {

// A variable that is set but empty counts as unset, so TAVRINO_BENCH_SQLITE="" still gives the
// fallback path.
std::string env_or(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Clock is the steady clock, so a change of the system time during a run can't distort an
// interval.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// An interval of zero prints a rate of 0 instead of dividing by it.
void report(const char* kind, const char* what, std::uint64_t rows, double secs) {
    std::printf("%-7s %-44s %10llu rows %8.3f s %12.0f rows/s\n", kind, what, static_cast<unsigned long long>(rows),
                secs, secs > 0 ? rows / secs : 0.0);
    // Flushed at once so that each measurement shows as soon as it is taken, even when stdout is a
    // pipe or a file.
    std::fflush(stdout);
}

// Reads the kernel's high-water mark for this process. The mark doesn't drop when memory is freed,
// so a difference between two calls shows only growth beyond the earlier peak, and -1 means that
// the line was not found.
long peak_rss_kib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        // The 6 skips "VmHWM:"; strtol then passes over the blanks and stops at the unit, so
        // "VmHWM:   12345 kB" gives 12345.
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Five columns: a 64-bit integer, a 32-bit integer, a text, a double and a timestamp.
std::string bench_sql(const std::string& kind, std::uint64_t rows) {
    // The three queries derive the same values from the row number: row 1500 has n = 500, s = 'row
    // 1500', f = 1500 / 7 and t = 2024-01-01 00:25:00.
    std::string n = std::to_string(rows);
    if (kind == "pg") {
        // The cast on 7.0 makes the division a float8 one; without it PostgreSQL would compute f
        // as numeric, a different type to fetch and convert.
        return "SELECT g::int8 AS id, (g % 1000)::int4 AS n, 'row ' || g AS s, g / 7.0::float8 AS f, "
               "timestamp '2024-01-01' + g * interval '1 second' AS t FROM generate_series(1, " + n + ") g";
    }
    if (kind == "mysql") {
        // seq_1_to_N is a virtual table of MariaDB's Sequence engine, so nothing has to be created
        // first. The 7e0 is a double literal, where 7.0 would make f a DECIMAL.
        return "SELECT seq AS id, seq % 1000 AS n, CONCAT('row ', seq) AS s, seq / 7e0 AS f, "
               "TIMESTAMP'2024-01-01 00:00:00' + INTERVAL seq SECOND AS t FROM seq_1_to_" + n;
    }
    // SQLite reads a stored table, and the bound on the primary key lets a file filled for a
    // larger run serve a smaller one.
    return "SELECT id, n, s, f, t FROM bench_rows WHERE id <= " + n;
}

// Rebuilds the table only if it holds fewer rows than asked. If the table is missing, the count
// fails to prepare, `have` stays 0 and the table is created; a larger table is kept as it is.
void prepare_sqlite_file(const std::string& path, std::uint64_t rows) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::uint64_t have = 0;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM bench_rows", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        have = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
    }
    // Must come before the rebuild and the close: a statement still open on the table would block
    // DROP TABLE and keep sqlite3_close from closing. Finalizing the null left by a failed prepare
    // does nothing.
    sqlite3_finalize(st);
    if (have < rows) {
        // The recursion starts at 1 and adds rows while i < ROWS, so the last id is ROWS itself.
        // One INSERT fills the table in a single transaction, which avoids a commit per row.
        std::string sql = "DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, n INTEGER, "
                          "s TEXT, f REAL, t DATETIME); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                          "WHERE i < " + std::to_string(rows) + ") INSERT INTO bench_rows SELECT i, i % 1000, 'row ' || i, "
                          "i / 7.0, datetime('2024-01-01', '+' || i || ' seconds') FROM c;";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}

// The connection manager with one pool of the kind under `id`.
std::shared_ptr<ConnectionManager> manager_for(const std::string& kind, const Uuid& id, const std::string& sqlite_path) {
    auto cm = ConnectionManager::create();
    PoolSettings ps;
    if (kind == "pg") {
        // Without a configured server the local default port is tried; the MySQL branch does
        // likewise with its own port.
        const auto server = test::TestServers::get().postgres.value_or(test::DbServer{"127.0.0.1", 5432});
        PgSettings s;
        s.host = server.host;
        s.port = server.port;
        s.user = server.user;
        s.password = server.password;
        s.dbname = server.database;
        s.tls = TlsMode::Disable;
        // The opener captures the settings by value, since the pool keeps it after this function's
        // locals are gone.
        cm->put_record(ConnectionRecord::of(id, PoolHandle::of(std::make_shared<PgPool>(ps, [s](Deadline d) { return open_pg(s, d, true); }))));
    } else if (kind == "mysql") {
        const auto server = test::TestServers::get().mysql.value_or(test::DbServer{"127.0.0.1", 3306});
        MySqlSettings s;
        s.host = server.host;
        s.port = server.port;
        s.user = server.user;
        s.password = server.password;
        s.database = server.database;
        s.tls = TlsMode::Disable;
        cm->put_record(ConnectionRecord::of(id, PoolHandle::of(std::make_shared<MySqlPool>(ps, [s](Deadline d) { return open_mysql(s, d, true); }))));
    } else {
        cm->put_record(ConnectionRecord::of(
            id, PoolHandle::of(std::make_shared<SqlitePool>(ps, [sqlite_path](Deadline) { return open_sqlite(sqlite_path); }))));
    }
    return cm;
}

// The physical limit: the client library's own loop, touching every cell, converting nothing.
std::uint64_t bare_fetch(const std::string& kind, ConnectionManager& cm, const Uuid& id, const std::string& sql,
                         bool streaming) {
    // Only the handle member that matches `kind` is used below. The lease in each branch must
    // outlive the native pointer taken from it, and holds the connection until the branch ends.
    PoolHandle h = cm.find_pool(id);
    std::uint64_t rows = 0, bytes = 0;
    if (kind == "pg") {
        auto lease = h.postgres->acquire();
        PGconn* c = lease->native();
        PQsendQuery(c, sql.c_str());
        // libpq accepts single-row mode only right after the query is sent and before the first
        // PQgetResult.
        if (streaming) PQsetSingleRowMode(c);
        // Reading until null is what leaves the connection idle for its next user. Three rows
        // arrive as one result of 3, or in single-row mode as 1 + 1 + 1 and a closing result of 0,
        // so the sum is the same.
        while (PGresult* r = PQgetResult(c)) {
            int nt = PQntuples(r), nf = PQnfields(r);
            for (int i = 0; i < nt; ++i) {
                // Reading the first byte is valid for a NULL or empty cell too, because libpq then
                // returns an empty, terminated string.
                for (int j = 0; j < nf; ++j) bytes += static_cast<std::uint64_t>(PQgetlength(r, i, j)) + PQgetvalue(r, i, j)[0];
            }
            rows += static_cast<std::uint64_t>(nt);
            PQclear(r);
        }
    } else if (kind == "mysql") {
        auto lease = h.mysql->acquire();
        MYSQL* m = lease->native();
        mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size()));
        // mysql_store_result buffers the whole answer in the client, while mysql_use_result reads
        // from the server as rows are fetched. The latter needs the loop to run to the end before
        // the connection can take another query.
        MYSQL_RES* res = streaming ? mysql_use_result(m) : mysql_store_result(m);
        unsigned nf = mysql_num_fields(res);
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            unsigned long* len = mysql_fetch_lengths(res);
            // A NULL cell has a null pointer, so it is tested before its first byte is read.
            for (unsigned j = 0; j < nf; ++j) bytes += len[j] + (row[j] ? row[j][0] : 0);
            ++rows;
        }
        mysql_free_result(res);
    } else {
        auto lease = h.sqlite->acquire();
        sqlite3_stmt* st = nullptr;
        // sqlite3_step yields one row at a time in any case, so `streaming` makes no difference in
        // this branch.
        sqlite3_prepare_v2(lease->native(), sql.c_str(), -1, &st, nullptr);
        int nf = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int j = 0; j < nf; ++j) {
                // The text is asked for before its length: SQLite may convert the value to text
                // here, and sqlite3_column_bytes then gives the length of that text.
                const unsigned char* t = sqlite3_column_text(st, j);
                bytes += static_cast<std::uint64_t>(sqlite3_column_bytes(st, j)) + (t ? t[0] : 0);
            }
            ++rows;
        }
        sqlite3_finalize(st);
    }
    // Using the sum gives the cell reads a visible effect, so the compiler can't drop them.
    if (bytes == 0) std::printf("(no data)\n");
    return rows;
}

// Writes every payload to /dev/null, counting rows, and samples the peak RSS once at a row count.
class NullSink final : public runtime::EventSink {
public:
    // A `sample_at` of 0, the default, turns the memory sample off.
    explicit NullSink(std::uint64_t sample_at = 0) : sample_at_(sample_at) { out_ = std::fopen("/dev/null", "w"); }
    ~NullSink() override { std::fclose(out_); }
    void emit(std::string_view event, std::string payload) override {
        std::fwrite(payload.data(), 1, payload.size(), out_);
        if (event == "query-batch") {
            rows += 1000;  // the last batch may be smaller; only the sample point uses this
            // The negative start value doubles as "not sampled yet". With a sample point of
            // 100000, the reading is taken at the 100th batch and later batches leave it alone.
            if (sample_at_ && rss_at_sample < 0 && rows >= sample_at_) rss_at_sample = peak_rss_kib();
        }
        if (event == "query-complete") complete = payload;
        if (event == "query-error") complete = payload;
    }
    std::uint64_t rows = 0;
    long rss_at_sample = -1;
    std::string complete;

private:
    std::FILE* out_;
    std::uint64_t sample_at_;
};

// Times the database's own command-line client on the same query. The figure includes starting the
// shell and the client and connecting, and -1 stands for a non-zero exit status.
double run_cli(const std::string& kind, const std::string& sql, const std::string& sqlite_path) {
    std::string cmd;
    // Quotes one shell argument: each inner quote closes the string, adds an escaped quote and
    // reopens it, so it's becomes 'it'\''s'. The queries need this because they contain quotes
    // themselves.
    auto q = [](const std::string& s) {
        std::string o = "'";
        for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return o + "'";
    };
    const auto& servers = test::TestServers::get();
    if (kind == "pg") {
        const auto pg = servers.postgres.value_or(test::DbServer{});
        // The password goes through the environment so that psql doesn't prompt, and -X keeps a
        // user's psqlrc from changing the run.
        cmd = "PGPASSWORD=" + q(pg.password) + " psql -X -q -A -t -h " + pg.host + " -p " + std::to_string(pg.port) +
              " -U " + pg.user + " -d " + pg.database + " -c " + q(sql) + " > /dev/null";
    } else if (kind == "mysql") {
        const auto my = servers.mysql.value_or(test::DbServer{});
        cmd = "MYSQL_PWD=" + q(my.password) + " mariadb --skip-ssl -N -B -h " + my.host + " -P " + std::to_string(my.port) +
              " -u " + my.user + " " + my.database + " -e " + q(sql) + " > /dev/null";
    } else {
        cmd = "sqlite3 " + q(sqlite_path) + " " + q(sql) + " > /dev/null";
    }
    auto t0 = Clock::now();
    int rc = std::system(cmd.c_str());
    double s = seconds_since(t0);
    return rc == 0 ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s speed|rss|answer-rss|record-rss|batch pg|mysql|sqlite ROWS\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1], kind = argv[2];
    std::uint64_t rows = std::strtoull(argv[3], nullptr, 10);
    std::string sqlite_path = env_or("TAVRINO_BENCH_SQLITE", "/tmp/tavrino_bench.db");
    // Runs before the pool exists, so its connections find the table already filled.
    if (kind == "sqlite") prepare_sqlite_file(sqlite_path, rows);
    Uuid id = Uuid::random_v4();
    auto cm = manager_for(kind, id, sqlite_path);
    std::string sql = bench_sql(kind, rows);
    const char* k = kind.c_str();

    if (mode == "rss") {
        long before = peak_rss_kib();
        // With fewer than 100 batches the sample point isn't reached, and the line below prints -1
        // for it.
        NullSink sink(100000);
        runtime::CancellationToken token;
        auto t0 = Clock::now();
        QueryEngine::execute_query_streaming(sink, Uuid::random_v4(), *cm, id, sql, token);
        double s = seconds_since(t0);
        std::printf("%-7s peak RSS before %ld KiB, after 100k rows %ld KiB, after %llu rows %ld KiB (%.1f s)\n", k, before,
                    sink.rss_at_sample, static_cast<unsigned long long>(rows), peak_rss_kib(), s);
        return 0;
    }

    if (mode == "batch") {
        // ROWS rows of three texts inserted by one prepared statement: batched (1000 rows per
        // transaction) beside one run_statement per row (a hundredth of the rows).
        PoolHandle pool = cm->find_pool(id);
        const std::string table = "tv_batch_bench";
        // Clears a table left by a run that stopped before its final DROP.
        run_statement(pool, "DROP TABLE IF EXISTS " + table);
        // The id has no key constraint on purpose of use: the second loop inserts ids again that
        // the first has already stored.
        run_statement(pool, "CREATE TABLE " + table + " (id INTEGER, s VARCHAR(40), t VARCHAR(40))");
        // PostgreSQL numbers its placeholders, while MySQL and SQLite take question marks.
        const std::string insert = "INSERT INTO " + table + (kind == "pg" ? " VALUES ($1, $2, $3)" : " VALUES (?, ?, ?)");
        std::vector<ParamRow> batch;
        auto t0 = Clock::now();
        for (std::uint64_t i = 1; i <= rows; ++i) {
            batch.push_back({std::to_string(i), "row " + std::to_string(i), std::nullopt});
            // The second condition sends the incomplete last batch: 2500 rows go out as 1000, 1000
            // and 500.
            if (batch.size() == 1000 || i == rows) {
                run_batch(pool, insert, batch);
                batch.clear();
            }
        }
        report(k, "run_batch, 1000 rows per transaction", rows, seconds_since(t0));
        // At least one row is inserted even when ROWS is below 100; 2500 rows give 25. The report
        // gets this smaller count, so the two rates stay comparable.
        const std::uint64_t single = std::max<std::uint64_t>(1, rows / 100);
        t0 = Clock::now();
        for (std::uint64_t i = 1; i <= single; ++i) {
            run_statement(pool, insert, {std::to_string(i), "row " + std::to_string(i), std::nullopt});
        }
        report(k, "run_statement per row (autocommit)", single, seconds_since(t0));
        run_statement(pool, "DROP TABLE " + table);
        return 0;
    }

    if (mode == "answer-rss" || mode == "record-rss") {
        // The peak memory of one whole answer, written while read or built from the record.
        long before = peak_rss_kib();
        auto t0 = Clock::now();
        std::size_t bytes = 0;
        if (mode == "answer-rss") {
            bytes = QueryEngine::execute_query_json(*cm, id, sql, std::nullopt, std::nullopt).size();
        } else {
            // The record and its JSON are both alive until this statement ends, so the peak covers
            // the two together.
            bytes = to_json(QueryEngine::execute_query(*cm, id, sql, std::nullopt, std::nullopt)).size();
        }
        double s = seconds_since(t0);
        // Read after the answer is freed, which is fine because the mark keeps its highest value.
        // For the same reason each process measures just one of the two modes.
        long peak = peak_rss_kib();
        // Growth is turned from KiB into bytes per row: 51200 KiB over 100000 rows prints as 524.
        std::printf("%-7s %-12s %llu rows: %zu bytes of JSON, peak RSS %ld KiB (+%ld KiB, %.0f bytes per row), %.2f s\n",
                    k, mode == "answer-rss" ? "written" : "from record", static_cast<unsigned long long>(rows), bytes,
                    peak, peak - before, rows ? (peak - before) * 1024.0 / static_cast<double>(rows) : 0.0, s);
        return 0;
    }

    // Warm the server's caches and the pool.
    bare_fetch(kind, *cm, id, bench_sql(kind, 1000), false);

    auto t0 = Clock::now();
    std::uint64_t n = bare_fetch(kind, *cm, id, sql, false);
    report(k, "bare fetch loop (whole result)", n, seconds_since(t0));

    t0 = Clock::now();
    QueryResult r = QueryEngine::execute_query(*cm, id, sql, std::nullopt, std::nullopt);
    double conv = seconds_since(t0);
    std::string json = to_json(r);
    // Measured from the same start as `conv`, so the difference between the two is the time spent
    // in to_json.
    double total = seconds_since(t0);
    report(k, "execute_query (fetch + cell_to_json)", r.rows.size(), conv);
    report(k, "execute_query + answer JSON", r.rows.size(), total);
    // Drops the record and its JSON before the next measurement, so that two whole answers are not
    // held at once.
    r = QueryResult{};
    json.clear();
    json.shrink_to_fit();

    t0 = Clock::now();
    json = QueryEngine::execute_query_json(*cm, id, sql, std::nullopt, std::nullopt);
    // The answer is a single string here, so the requested row count is reported instead of a
    // counted one.
    report(k, "execute_query answer written while read", rows, seconds_since(t0));
    json.clear();
    json.shrink_to_fit();

    t0 = Clock::now();
    // The row-by-row loop is the baseline for the event stream measured next.
    n = bare_fetch(kind, *cm, id, sql, true);
    report(k, "bare fetch loop (row by row)", n, seconds_since(t0));

    {
        NullSink sink;
        runtime::CancellationToken token;
        t0 = Clock::now();
        QueryEngine::execute_query_streaming(sink, Uuid::random_v4(), *cm, id, sql, token);
        report(k, "stream events (paced by a reader that takes each at once)", rows, seconds_since(t0));
    }

    double cli = run_cli(kind, sql, sqlite_path);
    const char* cli_name = kind == "pg" ? "psql -At > /dev/null" : kind == "mysql" ? "mariadb -N -B > /dev/null"
                                                                                    : "sqlite3 > /dev/null";
    if (cli < 0) {
        std::printf("%-7s %-44s failed\n", k, cli_name);
    } else {
        report(k, cli_name, rows, cli);
    }
    return 0;
}
