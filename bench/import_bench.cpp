// Import figures beside each database's own loader on the same file (source the env.sh of
// scripts/services.sh first):
//   import_bench csv [ROWS] [ROUNDS]  CSV import per kind, timed as a whole process: the headless
//                              front door (tavrino-headless beside this program) from its start
//                              to the "complete" event, beside psql's \copy, the mariadb
//                              client's LOAD DATA LOCAL INFILE and sqlite3's .import, each a
//                              process too. The rounds alternate which side goes first; medians
//                              are printed, with the machine's load, and the stored rows are
//                              checked equal on both sides (count and checksum).
//   import_bench dump [ROWS]   SQL-dump restore per kind beside psql -f, mariadb < and sqlite3 <
// Prints rows (or statements) per second and the ratio to the reference. Quote ratios, not
// absolute times: the machines are shared.
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/connection_manager/connection_manager.hpp"
#include "core/uuid.hpp"
#include "importer/csv_importer.hpp"
#include "importer/sql_importer.hpp"

using namespace tavrino;
using Clock = std::chrono::steady_clock;

namespace {

// Reads a required environment variable and exits with status 2 if it is unset, so no command is
// built with a hole in it. A variable that is set but empty passes.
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

// Runs a shell command and ends the bench on any non-zero status, because the steps after it, and
// the timings, depend on its success.
void sh(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
}

// A prefix that sets the variables for one command only. The password stands in single quotes, so
// it must not contain one itself. TLS is off here, as ssl_enabled is in headless_connect, so both
// sides talk to the server the same way.
std::string pg_env() { return "PGPASSWORD='" + need("TAVRINO_PG_PASSWORD") + "' PGSSLMODE=disable "; }
// Starts with a space and ends without one, so it can be appended to a program name and followed
// by further options.
std::string pg_args(const std::string& db) {
    return " -h " + need("TAVRINO_PG_HOST") + " -p " + need("TAVRINO_PG_PORT") + " -U " + need("TAVRINO_PG_USER") +
           " -d " + db;
}
// -X ignores the user's psqlrc, and ON_ERROR_STOP gives a failing statement a non-zero exit status
// for sh to notice. The SQL stands inside double quotes in the shell, so double quotes,
// backslashes and dollar signs in it need escaping.
std::string psql(const std::string& db, const std::string& sql) {
    return pg_env() + "psql -X -q -v ON_ERROR_STOP=1" + pg_args(db) + " -c \"" + sql + "\" >/dev/null 2>&1";
}
// Database creation and removal cannot share a transaction: one -c each.
std::string pg_databases(const std::vector<std::string>& statements) {
    // Connects to the configured database, not to one of those being created or dropped. psql
    // sends each -c as a request of its own.
    std::string cmd = pg_env() + "psql -X -q -v ON_ERROR_STOP=1" + pg_args(need("TAVRINO_PG_DB"));
    for (const auto& s : statements) cmd += " -c \"" + s + "\"";
    return cmd + " >/dev/null 2>&1";
}
std::string my_env() { return "MYSQL_PWD='" + need("TAVRINO_MY_PASSWORD") + "' "; }
// The protocol is given outright because the client would otherwise use the Unix socket for a host
// called localhost.
std::string my_args() {
    return " --protocol=TCP -h " + need("TAVRINO_MY_HOST") + " -P " + need("TAVRINO_MY_PORT") + " -u " +
           need("TAVRINO_MY_USER");
}
// db is not quoted, so an empty name vanishes from the command line and the client starts without
// a default database. bench_dump relies on this to create and drop databases.
std::string mariadb(const std::string& db, const std::string& sql) {
    return my_env() + "mariadb" + my_args() + " " + db + " -e \"" + sql + "\"";
}

// A record sink that keeps nothing: the bench measures the import, not the page.
class NoEvents final : public runtime::EventSink {
public:
    // Each event replaces the one before, so after the import last holds the final event, which is
    // the one check_complete looks at.
    void emit(std::string_view, std::string payload) override { last = std::move(payload); }
    std::string last;
};

// A connection manager of its own with one fresh connection id, so the connections of one import
// are not shared with the next.
struct Target {
    std::shared_ptr<ConnectionManager> cm = ConnectionManager::create();
    Uuid id = Uuid::random_v4();
};

// Opens a connection through the library inside this process. For SQLite only the database path is
// filled in, and the password stays empty.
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

// Prints rates but compares times: 1,000,000 rows in 5 s against 4 s show as 200,000 /s and
// 250,000 /s with a ratio of 1.25x. A ratio above 1 means our side is slower.
void print(const char* kind, const char* what, std::uint64_t n, double ours, const char* ref_name, double ref) {
    std::printf("%-8s %-22s %9.0f /s   %-22s %9.0f /s   ratio %.2fx\n", kind, what, n / ours, ref_name, n / ref,
                ours / ref);
}

// Looks for the word with its quotes in the last payload, without parsing it. An import that ended
// in another state, or sent no event at all, stops the bench, so its time is never printed.
void check_complete(const NoEvents& ev) {
    if (ev.last.find("\"complete\"") == std::string::npos) {
        std::fprintf(stderr, "import did not complete: %s\n", ev.last.c_str());
        std::exit(1);
    }
}

// Seconds our import of `file` takes on a fresh connection to `database`.
template <class Options, class Import>
double time_import(DatabaseType kind, const std::string& database, const Options& options, Import import) {
    // The connection is made before the clock starts, so only the import call is timed.
    // headless_import differs here: its time includes process start and connect.
    Target t = connect(kind, database);
    NoEvents ev;
    double s = seconds_of([&] { import(ev, *t.cm, t.id, "bench", options); });
    check_complete(ev);
    return s;
}

// Row 1 is 1,name 1,"a note, with a comma 1",1.1,2024-01-11. The quoted comma makes each loader
// handle quoting. The day runs from 10 to 27, so it has two digits and is valid in January. No
// field contains a line break, which write_batch_script depends on.
void write_csv(const std::string& path, std::uint64_t rows) {
    std::ofstream f(path, std::ios::binary);
    f << "id,name,note,amount,day\n";
    for (std::uint64_t i = 1; i <= rows; ++i) {
        f << i << ",name " << i << ",\"a note, with a comma " << (i % 97) << "\"," << (i % 10000) << "." << (i % 100)
          << ",2024-01-" << (10 + i % 18) << "\n";
    }
}

// All columns are TEXT, so the values are stored as written in the file and the digests compare
// text without any number or date formatting in between.
const char* kColumns = "(id TEXT, name TEXT, note TEXT, amount TEXT, day TEXT)";

// What a shell command printed, trimmed.
std::string capture(const std::string& cmd) {
    // Reads to the end of the output before pclose, which waits for the command and yields its
    // status. A failed command ends the bench, so its partial output is not taken for a digest.
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string load_average() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// For an even count this averages the two middle values, since the number of rounds can be set on
// the command line: 1, 2, 3, 10 gives 2.5. The vector must not be empty, so at least one round is
// needed.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The headless front door as a process: started, connected, asked for the import, and timed
// from its start to the "complete" event. The process is then ended by closing its input.
double headless_import(const std::string& binary, const nlohmann::json& connect_args, const nlohmann::json& options) {
    // Two pipes: in carries commands from this process to the child's standard input, and out
    // carries the child's standard output back.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    // Taken before the fork, so that starting the program and connecting count, as they do for the
    // reference clients.
    const auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child drops the parent's ends. If it kept in[1], it would hold a writer to its own
        // standard input and would never see the end of input that is meant to stop it.
        close(in[1]);
        close(out[0]);
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        // Reached only if the program could not be started. _exit leaves without flushing the
        // output buffers copied from the parent.
        _exit(127);
    }
    // The parent drops the child's ends. If out[1] stayed open here, read would wait forever after
    // the child died, instead of returning 0.
    close(in[0]);
    close(out[1]);
    // The import must name the connection opened by the first command, so the id is taken from the
    // same config.
    const std::string id = connect_args["config"]["id"];
    // One JSON document per line; dump() without arguments emits no line breaks, so the newline
    // marks the end of a command. Anything short of a full write counts as an error.
    auto send = [&](const nlohmann::json& line) {
        std::string text = line.dump() + "\n";
        if (write(in[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            std::perror("write");
            std::exit(1);
        }
    };
    // The import is asked for once the connect has answered: commands run side by side.
    send({{"id", 1}, {"cmd", "connect"}, {"args", connect_args}});
    std::string buf, failure;
    double seconds = -1;
    char chunk[65536];
    // Runs until one of two things is set: seconds by the completion event, or failure by an error
    // reply, an error event or the end of the output.
    while (seconds < 0 && failure.empty()) {
        ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) {
            failure = "the headless process ended before the import did";
            break;
        }
        buf.append(chunk, static_cast<std::size_t>(n));
        std::size_t nl;
        // A read can end in the middle of a line or bring several at once. Complete lines are
        // handled here, and the remainder stays in buf for the next read.
        while ((nl = buf.find('\n')) != std::string::npos) {
            auto line = nlohmann::json::parse(buf.substr(0, nl));
            buf.erase(0, nl + 1);
            if (line.contains("err")) failure = line.dump();
            // Events carry no id and fall back to 0, so only the answer to the connect command
            // matches and the import is sent once.
            if (line.value("id", 0) == 1 && line.contains("ok")) {
                send({{"id", 2},
                      {"cmd", "import_csv"},
                      {"args", {{"connectionId", id}, {"importId", "bench"}, {"options", options}}}});
            }
            // Command replies and other events end here; only progress events of the import carry
            // the status read below.
            if (line.value("event", "") != "import-progress") continue;
            const std::string status = line["payload"]["status"];
            if (status == "complete") seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            if (status == "error") failure = line["payload"]["error"];
        }
    }
    // Closing the write end gives the child the end of its input. waitpid then waits for it to
    // exit, so one round's process is gone before the next round starts. None of this is in the
    // measured time.
    close(in[1]);
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!failure.empty()) {
        std::fprintf(stderr, "import failed: %s\n", failure.c_str());
        std::exit(1);
    }
    return seconds;
}

// Builds the arguments of the connect command, with a new connection id per call. The server kinds
// add host, port, user and password; SQLite gets only its type, and its database is the file path.
nlohmann::json headless_connect(DatabaseType kind, const std::string& database) {
    nlohmann::json config = {{"id", Uuid::random_v4().to_string()}, {"name", "bench"}, {"ssl_enabled", false},
                             {"ssh_enabled", false}, {"database", database}};
    nlohmann::json args;
    if (kind == DatabaseType::Postgres) {
        config.update({{"db_type", "Postgres"}, {"host", need("TAVRINO_PG_HOST")},
                       {"port", std::stoi(need("TAVRINO_PG_PORT"))}, {"username", need("TAVRINO_PG_USER")}});
        args["password"] = need("TAVRINO_PG_PASSWORD");
    } else if (kind == DatabaseType::MySql) {
        config.update({{"db_type", "MySql"}, {"host", need("TAVRINO_MY_HOST")},
                       {"port", std::stoi(need("TAVRINO_MY_PORT"))}, {"username", need("TAVRINO_MY_USER")}});
        args["password"] = need("TAVRINO_MY_PASSWORD");
    } else {
        config["db_type"] = "Sqlite";
    }
    args["config"] = config;
    return args;
}

// The table is not to be created, because each round's prepare step has just made it empty. The
// batch size of 1000 has to stay equal to the one given to write_batch_script, or the floor figure
// would describe a different amount of commits.
nlohmann::json headless_csv_options(const std::string& path, const std::string& table) {
    return {{"file_path", path},   {"table_name", table}, {"create_table_if_missing", false},
            {"column_mapping", nlohmann::json::object()}, {"has_header", true}, {"delimiter", ","},
            {"skip_rows", 0},      {"batch_size", 1000}};
}

// Count and checksum of a table's rows, the same way on both sides.
std::string pg_digest(const std::string& db, const std::string& table) {
    // The rows are joined in id order and hashed as one text, so the order has to be fixed. id is
    // a text column, and without the cast '10' would sort before '2'; any total order would do, as
    // long as both tables use it.
    return capture(pg_env() + "psql -X -q -A -t" + pg_args(db) +
                   " -c \"SELECT count(*) || ' ' || md5(string_agg(concat_ws(',', id, name, note, amount, day), "
                   "E'\\n' ORDER BY id::bigint)) FROM " + table + "\"");
}
std::string my_digest(const std::string& db, const std::string& table) {
    // Adds up one CRC per row. A sum does not depend on the order of the rows, so no sort is
    // needed, and a row stored twice still changes both the sum and the count.
    return capture(my_env() + "mariadb --batch --skip-column-names" + my_args() + " " + db +
                   " -e \"SELECT CONCAT(COUNT(*), ' ', SUM(CRC32(CONCAT_WS(',', id, name, note, amount, day)))) FROM " +
                   table + "\"");
}
std::string lite_digest(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    // Opened read-only, so taking the digest neither changes the file nor creates a missing one.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT id, name, note, amount, day FROM " + table + " ORDER BY CAST(id AS INTEGER)";
    // h is a running hash: each byte is xored in and the result multiplied, with unsigned
    // wrap-around. It depends on order, which is why the query sorts by the numeric value of id.
    std::uint64_t h = 1469598103934665603ULL, n = 0;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++n;
            for (int c = 0; c < 5; ++c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                // Uses the stored byte length and not a terminating zero. A NULL has length 0, so
                // the loop does not run and t is not touched.
                for (int i = 0, len = sqlite3_column_bytes(st, c); i < len; ++i) h = (h ^ t[i]) * 1099511628211ULL;
                // Closes each column with a value above any single byte. Without it, 'ab','c' and
                // 'a','bc' would feed in the same bytes and hash alike.
                h = (h ^ (sqlite3_column_type(st, c) + 0x100)) * 1099511628211ULL;
            }
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return std::to_string(n) + " " + std::to_string(h);
}

// One contestant in compare. The functions built in bench_csv capture its locals by reference, so
// a Side must not outlive that call.
struct Side {
    std::function<void()> prepare;  // not timed: an empty table
    std::function<double()> run;    // the timed process
    std::function<std::string()> digest;
};

// Alternated rounds (ours first in the odd ones); medians, and the rows checked equal.
double compare(const char* kind, std::uint64_t rows, int rounds, const char* ref_name, Side ours, Side ref) {
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
        // Both tables are made afresh before either side runs, so neither timed run includes
        // creating a table or finds rows from an earlier round.
        ours.prepare();
        ref.prepare();
        if (r % 2 == 0) {
            a.push_back(ours.run());
            b.push_back(ref.run());
        } else {
            b.push_back(ref.run());
            a.push_back(ours.run());
        }
    }
    // Since each round starts from empty tables, the digests describe the rows of the last round.
    const std::string da = ours.digest(), db = ref.digest();
    print(kind, "import_csv (process)", rows, median(a), ref_name, median(b));
    std::printf("         rows stored: %s   %s   %s\n", da.c_str(), da == db ? "==" : "!=", db.c_str());
    if (da != db) {
        std::fprintf(stderr, "%s: the stored rows differ\n", kind);
        std::exit(1);
    }
    // Our median goes back to the caller, which sets it against a second reference without running
    // the import again.
    return median(a);
}

// The same rows as a psql script of one transaction per batch, each a COPY of its records: what
// the server itself takes for batches of this size (PostgreSQL 15 spends about 1.5 ms on each
// COPY of 1000 short rows, beyond the rows themselves, so this is the floor of any import that
// commits every 1000 records).
void write_batch_script(const std::string& csv, const std::string& script, const std::string& table,
                        std::uint64_t batch) {
    std::ifstream in(csv, std::ios::binary);
    std::ofstream out(script, std::ios::binary);
    std::string line;
    // Dropped because the COPY written below has no HEADER option and would store it as a row.
    std::getline(in, line);  // the header
    std::uint64_t n = 0;
    while (std::getline(in, line)) {
        // Opens a block at each multiple of batch: 2500 records with a batch of 1000 start blocks
        // at records 0, 1000 and 2000. Each line is taken as one whole record.
        if (n % batch == 0) out << "BEGIN;\nCOPY " << table << " FROM STDIN (FORMAT csv);\n";
        out << line << "\n";
        // The line \. ends the inline data of a COPY, so it must come before COMMIT.
        if (++n % batch == 0) out << "\\.\nCOMMIT;\n";
    }
    // Closes a last, partly filled block, such as the 500 records left of 2500. With exactly 2000
    // the loop has closed it already, and nothing is added.
    if (n % batch != 0) out << "\\.\nCOMMIT;\n";
}

void bench_csv(std::uint64_t rows, int rounds, const std::string& dir, const std::string& headless) {
    std::string file = dir + "/bench.csv";
    write_csv(file, rows);
    std::printf("CSV import, %llu rows x 5 columns, batches of 1000, median of %d alternated rounds; load %s\n",
                static_cast<unsigned long long>(rows), rounds, load_average().c_str());
    std::string pgdb = need("TAVRINO_PG_DB"), mydb = need("TAVRINO_MY_DB");
    const std::string cols = kColumns;
    // Both sides load into the same database, into bench_ours and bench_ref, and both times cover
    // a whole client process. The four backslashes before copy become two in the C++ string and
    // one after the shell, which is what psql must see.
    const double pg_ours = compare(
        "postgres", rows, rounds, "psql \\copy",
        {[&] { sh(psql(pgdb, "DROP TABLE IF EXISTS bench_ours; CREATE TABLE bench_ours " + cols)); },
         [&] {
             return headless_import(headless, headless_connect(DatabaseType::Postgres, pgdb),
                                    headless_csv_options(file, "bench_ours"));
         },
         [&] { return pg_digest(pgdb, "bench_ours"); }},
        {[&] { sh(psql(pgdb, "DROP TABLE IF EXISTS bench_ref; CREATE TABLE bench_ref " + cols)); },
         [&] { return seconds_of([&] { sh(psql(pgdb, "\\\\copy bench_ref FROM '" + file + "' csv header")); }); },
         [&] { return pg_digest(pgdb, "bench_ref"); }});
    {
        const std::string script = dir + "/batches.sql";
        // Reuses bench_ref, which is recreated for each round below, so its rows now come from the
        // script and no longer from \copy.
        write_batch_script(file, script, "bench_ref", 1000);
        std::vector<double> floor;
        for (int r = 0; r < rounds; ++r) {
            sh(psql(pgdb, "DROP TABLE IF EXISTS bench_ref; CREATE TABLE bench_ref " + cols));
            floor.push_back(seconds_of([&] {
                sh(pg_env() + "psql -X -q -v ON_ERROR_STOP=1" + pg_args(pgdb) + " -f " + script + " >/dev/null");
            }));
        }
        std::printf("         beside psql running one COPY per 1000-record transaction: %9.0f /s   ratio %.2fx\n",
                    rows / median(floor), pg_ours / median(floor));
        // The script's rows are checked against ours as well, so the floor figure is known to
        // stand for the same data.
        if (pg_digest(pgdb, "bench_ref") != pg_digest(pgdb, "bench_ours")) {
            std::fprintf(stderr, "postgres: the rows of the batched script differ\n");
            std::exit(1);
        }
    }
    sh(psql(pgdb, "DROP TABLE bench_ours, bench_ref"));
    // Both digests in this pair come from my_digest; checksums are only comparable within one kind
    // of database, because each kind computes them in its own way.
    compare(
        "mariadb", rows, rounds, "LOAD DATA LOCAL",
        {[&] { sh(mariadb(mydb, "DROP TABLE IF EXISTS bench_ours; CREATE TABLE bench_ours " + cols)); },
         [&] {
             return headless_import(headless, headless_connect(DatabaseType::MySql, mydb),
                                    headless_csv_options(file, "bench_ours"));
         },
         [&] { return my_digest(mydb, "bench_ours"); }},
        {[&] { sh(mariadb(mydb, "DROP TABLE IF EXISTS bench_ref; CREATE TABLE bench_ref " + cols)); },
         [&] {
             return seconds_of([&] {
                 // LOCAL makes the client read the file, which has to be allowed on its side with
                 // --local-infile=1. IGNORE 1 LINES skips the header. After C++ and shell
                 // unescaping the enclosing character arrives as a plain double quote, and the
                 // line end as \n inside an SQL string.
                 sh(my_env() + "mariadb --local-infile=1" + my_args() + " " + mydb + " -e \"LOAD DATA LOCAL INFILE '" +
                    file +
                    "' INTO TABLE bench_ref FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\\\"' "
                    "LINES TERMINATED BY '\\n' IGNORE 1 LINES\"");
             });
         },
         [&] { return my_digest(mydb, "bench_ref"); }});
    sh(mariadb(mydb, "DROP TABLE bench_ours, bench_ref"));
    // Each side has its own database file, deleted and built again by its prepare step, so neither
    // can block the other with a lock.
    const std::string ours_db = dir + "/ours.db", ref_db = dir + "/ref.db";
    compare(
        "sqlite", rows, rounds, "sqlite3 .import",
        {[&] { sh("rm -f " + ours_db + " && sqlite3 " + ours_db + " \"CREATE TABLE bench_ours " + cols + "\""); },
         [&] {
             return headless_import(headless, headless_connect(DatabaseType::Sqlite, ours_db),
                                    headless_csv_options(file, "bench_ours"));
         },
         [&] { return lite_digest(ours_db, "bench_ours"); }},
        {[&] { sh("rm -f " + ref_db + " && sqlite3 " + ref_db + " \"CREATE TABLE bench_ref " + cols + "\""); },
         [&] {
             // The table already exists, so .import would store the header as a row; --skip 1
             // leaves it out.
             return seconds_of([&] { sh("sqlite3 " + ref_db + " \".import --csv --skip 1 " + file + " bench_ref\""); });
         },
         [&] { return lite_digest(ref_db, "bench_ref"); }});
}

// Sets only the path; all other options keep the defaults of SqlImportOptions.
SqlImportOptions dump_options(const std::string& path) {
    SqlImportOptions o;
    o.file_path = path;
    return o;
}

void bench_dump(std::uint64_t rows, const std::string& dir) {
    std::printf("Dump restore, a table of %llu rows x 5 columns\n", static_cast<unsigned long long>(rows));
    std::string n = std::to_string(rows);
    std::string pgdb = need("TAVRINO_PG_DB");
    // Each note holds a semicolon and a quote inside a string, so an importer that split
    // statements at every semicolon would break on it. The doubled quotes stand for one. Row 101
    // gets the note number 4, the amount 1.01 and the date 2024-04-11.
    const std::string fill = "SELECT g, 'name ' || g, 'a note; with '' quote ' || (g % 97), (g % 10000) / 100.0, "
                             "DATE '2024-01-01' + (g % 300) FROM generate_series(1, " + n + ") g";
    // IF EXISTS clears away a database left by a run that stopped early.
    sh(pg_databases({"DROP DATABASE IF EXISTS bench_src", "CREATE DATABASE bench_src"}));
    sh(psql("bench_src", "CREATE TABLE t (id int PRIMARY KEY, name text, note text, amount numeric, day date); "
                         "INSERT INTO t " + fill));
    // The same table is dumped twice: by default pg_dump writes the rows as one COPY block, with
    // --inserts as one INSERT per row. The two files exercise different paths of a restore.
    for (const char* format : {"", "--inserts"}) {
        std::string file = dir + "/pg" + format + ".sql";
        sh(pg_env() + "pg_dump " + format + pg_args("bench_src") + " -f " + file);
        // Both targets are created anew for each format, because each dump contains the CREATE
        // TABLE for t and would fail on an existing one. FORCE ends sessions that may still be
        // attached to our target.
        sh(pg_databases({"DROP DATABASE IF EXISTS bench_ref", "CREATE DATABASE bench_ref",
                         "DROP DATABASE IF EXISTS bench_ours WITH (FORCE)", "CREATE DATABASE bench_ours"}));
        // The reference time includes starting psql and connecting, while time_import starts its
        // clock after the connect. The difference weighs less as the number of rows grows.
        double ref = seconds_of([&] { sh(pg_env() + "psql -X -q -v ON_ERROR_STOP=1" + pg_args("bench_ref") + " -f " + file + " >/dev/null"); });
        double ours = time_import(DatabaseType::Postgres, "bench_ours", dump_options(file), &do_import_sql);
        print("postgres", *format ? "dump --inserts" : "dump (COPY)", rows, ours, "psql -f", ref);
    }
    sh(pg_databases({"DROP DATABASE bench_src", "DROP DATABASE bench_ref", "DROP DATABASE bench_ours WITH (FORCE)"}));

    {
        // The empty name starts the client without a default database, since these statements
        // create the ones used below.
        sh(mariadb("", "DROP DATABASE IF EXISTS bench_src; CREATE DATABASE bench_src; DROP DATABASE IF EXISTS "
                       "bench_ref; CREATE DATABASE bench_ref; DROP DATABASE IF EXISTS bench_ours; CREATE DATABASE bench_ours"));
        // seq_1_to_N is a table of MariaDB's sequence engine that yields the numbers 1 to N. The
        // backslashes shrink from four to two to one on the way through C++ and the shell, so the
        // SQL contains an escaped quote.
        sh(mariadb("bench_src", "CREATE TABLE t (id INT PRIMARY KEY, name TEXT, note TEXT, amount DECIMAL(10,2), day DATE); "
                                "INSERT INTO t SELECT seq, CONCAT('name ', seq), CONCAT('a note; with \\\\' quote ', seq % 97), "
                                "(seq % 10000) / 100, DATE '2024-01-01' + INTERVAL (seq % 300) DAY FROM seq_1_to_" + n));
        std::string file = dir + "/my.sql";
        // With a single database named and no --databases option, mysqldump writes no CREATE
        // DATABASE or USE. That is why the file can be restored into bench_ref and bench_ours.
        sh(my_env() + "mysqldump" + my_args() + " bench_src > " + file);
        double ref = seconds_of([&] { sh(my_env() + "mariadb" + my_args() + " bench_ref < " + file); });
        double ours = time_import(DatabaseType::MySql, "bench_ours", dump_options(file), &do_import_sql);
        print("mariadb", "dump (mysqldump)", rows, ours, "mariadb <", ref);
        sh(mariadb("", "DROP DATABASE bench_src; DROP DATABASE bench_ref; DROP DATABASE bench_ours"));
    }
    {
        std::string src = dir + "/src.db", ref_db = dir + "/dref.db", ours_db = dir + "/dours.db", file = dir + "/lite.sql";
        // SQLite gets its numbers from a recursive query that starts at 1 and adds a row while x
        // is below n, so it yields exactly n rows for n of at least 1.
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
    // The default depends on the mode: 1,000,000 rows for csv and 100,000 for any other word.
    std::uint64_t rows = argc > 2 ? std::stoull(argv[2]) : (what == "csv" ? 1000000 : 100000);
    int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
    // The headless front door is built beside this program.
    std::string self = argv[0];
    // Takes the directory part of the program's own path: build/import_bench gives
    // build/tavrino-headless. A name without a slash gives ./tavrino-headless, so in that case the
    // current directory must be the one holding both programs.
    std::string headless = (self.find('/') == std::string::npos ? std::string(".") : self.substr(0, self.rfind('/'))) +
                           "/tavrino-headless";
    // TAVRINO_BENCH_DIR puts the files elsewhere, e.g. on /dev/shm to take the disk's commit
    // latency out of the SQLite figures (each batch is its own transaction).
    const char* base = std::getenv("TAVRINO_BENCH_DIR");
    // Kept in a string variable because mkdtemp writes the chosen letters over the six X
    // characters in its buffer.
    std::string tmpl = std::string(base ? base : "/tmp") + "/tavrino-import-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl.data());
    chmod(dir.c_str(), 0755);  // the MariaDB server reads the file for LOAD DATA
    if (what == "csv") {
        bench_csv(rows, rounds, dir, headless);
    } else if (what == "dump") {
        bench_dump(rows, dir);
    } else {
        // An unknown mode exits with 2, like a missing environment variable, and leaves 1 for
        // failures while running.
        std::fprintf(stderr, "usage: import_bench csv [ROWS] [ROUNDS] | dump [ROWS]\n");
        return 2;
    }
    sh("rm -rf " + dir);
    return 0;
}
