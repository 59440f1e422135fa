// Import figures beside each database's own loader on the same file (source the env.sh of
// scripts/services.sh first):
//   import_bench csv [ROWS]    CSV import per kind beside psql's \copy, sqlite3's .import and
//                              LOAD DATA INFILE run by the MariaDB server
//   import_bench dump [ROWS]   SQL-dump restore per kind beside psql -f, mariadb < and sqlite3 <
// Prints rows (or statements) per second and the ratio to the reference. Quote ratios, not
// absolute times: the machines are shared.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/connection_manager/connection_manager.hpp"
#include "core/uuid.hpp"
#include "importer/csv_importer.hpp"
#include "importer/sql_importer.hpp"

using namespace tavrino;
using Clock = std::chrono::steady_clock;

namespace {

std::string need(const char* v) {
    const char* s = std::getenv(v);
    if (!s) {
        std::fprintf(stderr, "%s is not set: source the env.sh of scripts/services.sh\n", v);
        std::exit(2);
    }
    return s;
}

double seconds_of(const std::function<void()>& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void sh(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
}

std::string pg_env() { return "PGPASSWORD='" + need("TAVRINO_PG_PASSWORD") + "' PGSSLMODE=disable "; }
std::string pg_args(const std::string& db) {
    return " -h " + need("TAVRINO_PG_HOST") + " -p " + need("TAVRINO_PG_PORT") + " -U " + need("TAVRINO_PG_USER") +
           " -d " + db;
}
std::string psql(const std::string& db, const std::string& sql) {
    return pg_env() + "psql -X -q -v ON_ERROR_STOP=1" + pg_args(db) + " -c \"" + sql + "\" >/dev/null 2>&1";
}
// Database creation and removal cannot share a transaction: one -c each.
std::string pg_databases(const std::vector<std::string>& statements) {
    std::string cmd = pg_env() + "psql -X -q -v ON_ERROR_STOP=1" + pg_args(need("TAVRINO_PG_DB"));
    for (const auto& s : statements) cmd += " -c \"" + s + "\"";
    return cmd + " >/dev/null 2>&1";
}
std::string my_env() { return "MYSQL_PWD='" + need("TAVRINO_MY_PASSWORD") + "' "; }
std::string my_args() {
    return " --protocol=TCP -h " + need("TAVRINO_MY_HOST") + " -P " + need("TAVRINO_MY_PORT") + " -u " +
           need("TAVRINO_MY_USER");
}
std::string mariadb(const std::string& db, const std::string& sql) {
    return my_env() + "mariadb" + my_args() + " " + db + " -e \"" + sql + "\"";
}

// A record sink that keeps nothing: the bench measures the import, not the page.
class NoEvents final : public runtime::EventSink {
public:
    void emit(std::string_view, std::string payload) override { last = std::move(payload); }
    std::string last;
};

struct Target {
    std::shared_ptr<ConnectionManager> cm = ConnectionManager::create();
    Uuid id = Uuid::random_v4();
};

Target connect(DatabaseType kind, const std::string& database) {
    Target t;
    ConnectionConfig c;
    c.id = t.id;
    c.name = "bench";
    c.db_type = kind;
    c.database = database;
    std::optional<std::string> password;
    if (kind == DatabaseType::Postgres) {
        c.host = need("TAVRINO_PG_HOST");
        c.port = static_cast<std::uint16_t>(std::stoi(need("TAVRINO_PG_PORT")));
        c.username = need("TAVRINO_PG_USER");
        password = need("TAVRINO_PG_PASSWORD");
    } else if (kind == DatabaseType::MySql) {
        c.host = need("TAVRINO_MY_HOST");
        c.port = static_cast<std::uint16_t>(std::stoi(need("TAVRINO_MY_PORT")));
        c.username = need("TAVRINO_MY_USER");
        password = need("TAVRINO_MY_PASSWORD");
    }
    t.cm->connect(c, password);
    return t;
}

void print(const char* kind, const char* what, std::uint64_t n, double ours, const char* ref_name, double ref) {
    std::printf("%-8s %-22s %9.0f /s   %-22s %9.0f /s   ratio %.2fx\n", kind, what, n / ours, ref_name, n / ref,
                ours / ref);
}

void check_complete(const NoEvents& ev) {
    if (ev.last.find("\"complete\"") == std::string::npos) {
        std::fprintf(stderr, "import did not complete: %s\n", ev.last.c_str());
        std::exit(1);
    }
}

// Seconds our import of `file` takes on a fresh connection to `database`.
template <class Options, class Import>
double time_import(DatabaseType kind, const std::string& database, const Options& options, Import import) {
    Target t = connect(kind, database);
    NoEvents ev;
    double s = seconds_of([&] { import(ev, *t.cm, t.id, "bench", options); });
    check_complete(ev);
    return s;
}

void write_csv(const std::string& path, std::uint64_t rows) {
    std::ofstream f(path, std::ios::binary);
    f << "id,name,note,amount,day\n";
    for (std::uint64_t i = 1; i <= rows; ++i) {
        f << i << ",name " << i << ",\"a note, with a comma " << (i % 97) << "\"," << (i % 10000) << "." << (i % 100)
          << ",2024-01-" << (10 + i % 18) << "\n";
    }
}

const char* kColumns = "(id TEXT, name TEXT, note TEXT, amount TEXT, day TEXT)";

CsvImportOptions csv_options(const std::string& path, const std::string& table) {
    CsvImportOptions o;
    o.file_path = path;
    o.table_name = table;
    o.create_table_if_missing = true;
    o.has_header = true;
    o.delimiter = ",";
    o.batch_size = 1000;
    return o;
}

void bench_csv(std::uint64_t rows, const std::string& dir) {
    std::string file = dir + "/bench.csv";
    write_csv(file, rows);
    std::printf("CSV import, %llu rows x 5 columns, batches of 1000\n", static_cast<unsigned long long>(rows));
    std::string pgdb = need("TAVRINO_PG_DB"), mydb = need("TAVRINO_MY_DB");
    {
        sh(psql(pgdb, "DROP TABLE IF EXISTS bench_ours, bench_ref; CREATE TABLE bench_ref " + std::string(kColumns)));
        double ref = seconds_of([&] { sh(psql(pgdb, "\\\\copy bench_ref FROM '" + file + "' csv header")); });
        double ours = time_import(DatabaseType::Postgres, pgdb, csv_options(file, "bench_ours"), &do_import_csv);
        print("postgres", "import_csv", rows, ours, "psql \\copy", ref);
        sh(psql(pgdb, "DROP TABLE bench_ours, bench_ref"));
    }
    {
        sh(mariadb(mydb, "DROP TABLE IF EXISTS bench_ours, bench_ref; CREATE TABLE bench_ref " + std::string(kColumns)));
        double ref = seconds_of([&] {
            sh(mariadb(mydb, "LOAD DATA INFILE '" + file +
                                 "' INTO TABLE bench_ref FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\\\"' "
                                 "LINES TERMINATED BY '\\n' IGNORE 1 LINES"));
        });
        double ours = time_import(DatabaseType::MySql, mydb, csv_options(file, "bench_ours"), &do_import_csv);
        print("mariadb", "import_csv", rows, ours, "LOAD DATA INFILE", ref);
        sh(mariadb(mydb, "DROP TABLE bench_ours, bench_ref"));
    }
    {
        std::string ref_db = dir + "/ref.db", ours_db = dir + "/ours.db";
        double ref = seconds_of([&] {
            sh("sqlite3 " + ref_db + " \"CREATE TABLE bench_ref " + kColumns + "\" \".import --csv --skip 1 " + file +
               " bench_ref\"");
        });
        sh("sqlite3 " + ours_db + " 'PRAGMA user_version = 1'");
        double ours = time_import(DatabaseType::Sqlite, ours_db, csv_options(file, "bench_ours"), &do_import_csv);
        print("sqlite", "import_csv", rows, ours, "sqlite3 .import", ref);
    }
}

SqlImportOptions dump_options(const std::string& path) {
    SqlImportOptions o;
    o.file_path = path;
    return o;
}

void bench_dump(std::uint64_t rows, const std::string& dir) {
    std::printf("Dump restore, a table of %llu rows x 5 columns\n", static_cast<unsigned long long>(rows));
    std::string n = std::to_string(rows);
    std::string pgdb = need("TAVRINO_PG_DB");
    const std::string fill = "SELECT g, 'name ' || g, 'a note; with '' quote ' || (g % 97), (g % 10000) / 100.0, "
                             "DATE '2024-01-01' + (g % 300) FROM generate_series(1, " + n + ") g";
    sh(pg_databases({"DROP DATABASE IF EXISTS bench_src", "CREATE DATABASE bench_src"}));
    sh(psql("bench_src", "CREATE TABLE t (id int PRIMARY KEY, name text, note text, amount numeric, day date); "
                         "INSERT INTO t " + fill));
    for (const char* format : {"", "--inserts"}) {
        std::string file = dir + "/pg" + format + ".sql";
        sh(pg_env() + "pg_dump " + format + pg_args("bench_src") + " -f " + file);
        sh(pg_databases({"DROP DATABASE IF EXISTS bench_ref", "CREATE DATABASE bench_ref",
                         "DROP DATABASE IF EXISTS bench_ours WITH (FORCE)", "CREATE DATABASE bench_ours"}));
        double ref = seconds_of([&] { sh(pg_env() + "psql -X -q -v ON_ERROR_STOP=1" + pg_args("bench_ref") + " -f " + file + " >/dev/null"); });
        double ours = time_import(DatabaseType::Postgres, "bench_ours", dump_options(file), &do_import_sql);
        print("postgres", *format ? "dump --inserts" : "dump (COPY)", rows, ours, "psql -f", ref);
    }
    sh(pg_databases({"DROP DATABASE bench_src", "DROP DATABASE bench_ref", "DROP DATABASE bench_ours WITH (FORCE)"}));

    {
        sh(mariadb("", "DROP DATABASE IF EXISTS bench_src; CREATE DATABASE bench_src; DROP DATABASE IF EXISTS "
                       "bench_ref; CREATE DATABASE bench_ref; DROP DATABASE IF EXISTS bench_ours; CREATE DATABASE bench_ours"));
        sh(mariadb("bench_src", "CREATE TABLE t (id INT PRIMARY KEY, name TEXT, note TEXT, amount DECIMAL(10,2), day DATE); "
                                "INSERT INTO t SELECT seq, CONCAT('name ', seq), CONCAT('a note; with \\\\' quote ', seq % 97), "
                                "(seq % 10000) / 100, DATE '2024-01-01' + INTERVAL (seq % 300) DAY FROM seq_1_to_" + n));
        std::string file = dir + "/my.sql";
        sh(my_env() + "mysqldump" + my_args() + " bench_src > " + file);
        double ref = seconds_of([&] { sh(my_env() + "mariadb" + my_args() + " bench_ref < " + file); });
        double ours = time_import(DatabaseType::MySql, "bench_ours", dump_options(file), &do_import_sql);
        print("mariadb", "dump (mysqldump)", rows, ours, "mariadb <", ref);
        sh(mariadb("", "DROP DATABASE bench_src; DROP DATABASE bench_ref; DROP DATABASE bench_ours"));
    }
    {
        std::string src = dir + "/src.db", ref_db = dir + "/dref.db", ours_db = dir + "/dours.db", file = dir + "/lite.sql";
        sh("sqlite3 " + src + " \"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, note TEXT, amount REAL, day TEXT); "
           "WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < " + n + ") INSERT INTO t SELECT x, "
           "'name ' || x, 'a note; with '' quote ' || (x % 97), (x % 10000) / 100.0, date('2024-01-01', '+' || (x % 300) "
           "|| ' days') FROM g\"");
        sh("sqlite3 " + src + " .dump > " + file);
        double ref = seconds_of([&] { sh("sqlite3 " + ref_db + " < " + file); });
        sh("sqlite3 " + ours_db + " 'PRAGMA user_version = 1'");
        double ours = time_import(DatabaseType::Sqlite, ours_db, dump_options(file), &do_import_sql);
        print("sqlite", "dump (.dump)", rows, ours, "sqlite3 <", ref);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string what = argc > 1 ? argv[1] : "csv";
    std::uint64_t rows = argc > 2 ? std::stoull(argv[2]) : (what == "csv" ? 1000000 : 100000);
    // TAVRINO_BENCH_DIR puts the files elsewhere, e.g. on /dev/shm to take the disk's commit
    // latency out of the SQLite figures (each batch is its own transaction).
    const char* base = std::getenv("TAVRINO_BENCH_DIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/tavrino-import-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl.data());
    chmod(dir.c_str(), 0755);  // the MariaDB server reads the file for LOAD DATA
    if (what == "csv") {
        bench_csv(rows, dir);
    } else if (what == "dump") {
        bench_dump(rows, dir);
    } else {
        std::fprintf(stderr, "usage: import_bench csv|dump [ROWS]\n");
        return 2;
    }
    sh("rm -rf " + dir);
    return 0;
}
