// The background export and the one-table export against every kind of database: progress
// events, the files per format, failures part way, and the pool serving the next call at once.
#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog_db_fixture.hpp"
#include "core/connection_manager/connection_manager.hpp"
#include "core/query_engine/runner.hpp"
#include "exporter/exporter.hpp"

namespace tavrino::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Opens in binary mode so that the bytes are compared exactly as they were written. A path that
// cannot be opened gives an empty string, just like an empty file, so an expected "" does not by
// itself prove that the file exists.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Counts '\n' bytes, so a last line without one is not counted, and a line feed inside a quoted
// field would be. The values from fill hold none: 2500 rows under a CSV header give 2501.
std::size_t line_count(const std::string& path) {
    std::string s = slurp(path);
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// A table `name` of `n` rows (id 1..n, v 'v<id>').
void fill(TestDb& db, const std::string& name, int n) {
    const std::string count = std::to_string(n);
    // The name goes into the SQL unquoted and becomes part of the statement, so callers pass plain
    // identifiers.
    switch (db.kind()) {
        case Kind::Postgres:
            db.admin("CREATE TABLE " + name + " AS SELECT g AS id, 'v' || g AS v FROM generate_series(1, " + count +
                     ") g");
            break;
        case Kind::MySql:
            // seq_1_to_N is a virtual table of MariaDB's SEQUENCE engine, with the upper bound in
            // the table's name; a server without that engine fails here.
            db.admin("CREATE TABLE " + name + " AS SELECT seq AS id, CONCAT('v', seq) AS v FROM seq_1_to_" + count);
            break;
        case Kind::Sqlite:
            // Two statements in one text. The recursion starts at 1 and adds a row while g < n, so
            // the last id is n. The starting row is there for any n, so n = 0 would still insert
            // id 1, unlike generate_series.
            db.admin("CREATE TABLE " + name + " (id INTEGER, v TEXT); WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL "
                     "SELECT g + 1 FROM s WHERE g < " + count + ") INSERT INTO " + name + " SELECT g, 'v' || g FROM s");
            break;
    }
}

// Fixture for the tests that run once per database kind. GoogleTest builds a new object for each
// test and kind, so no files carry over in dir. A test fills its tables, connects, and then drives
// exports through run.
class ExportTask : public EveryKind {
protected:
    // Starts an export and waits for its final event; returns its events.
    std::vector<json> run(TestDb& db, const json& options, const std::string& export_id = "x1") {
        // The answer carries no result, just null. How the export went is told by its events,
        // which the rest of this method collects.
        Answer a = db.call("export_data", {{"exportId", export_id}, {"options", options}});
        EXPECT_TRUE(a.ok && a.payload == "null") << a.payload;
        // Keeps this export's progress events in the order of arrival and drops whatever else the
        // sink received. It serves both the wait and the final reading, so the two cannot disagree
        // about which events count.
        auto mine = [&](const std::vector<Event>& evs) {
            std::vector<json> out;
            for (const auto& e : evs) {
                if (e.name == "export-progress" && e.value()["export_id"] == export_id) out.push_back(e.value());
            }
            return out;
        };
        // Any status other than "processing" is final, so errors end the wait as well as success.
        // EXPECT is used because ASSERT needs a function that returns void; after a timeout the
        // test is marked failed and run still returns what came.
        EXPECT_TRUE(db.h.sink->wait_for([&](const std::vector<Event>& evs) {
            auto m = mine(evs);
            return !m.empty() && m.back()["status"] != "processing";
        }));
        std::this_thread::sleep_for(100ms);  // nothing may follow the final event
        // Read again after the pause: an event that came too late is then part of the result and
        // breaks the caller's check of the count or of the last status.
        auto out = mine(db.h.sink->events());
        // Most calls reuse the id "x1". Without clearing, the next run would find this run's final
        // event and return before its own export had ended.
        db.h.sink->clear();
        return out;
    }
    // Both flags are off by default. The CSV and JSON exports write their rows even so, as the
    // missing-table test shows; for "sql" the flags decide what the script holds.
    static json options(std::vector<std::string> tables, const std::string& path, const std::string& format,
                        bool schema = false, bool data = false) {
        return {{"tables", tables}, {"output_path", path}, {"format", format}, {"include_schema", schema},
                {"include_data", data}};
    }
    // A query on the same connection answers at once (nothing left dirty or held).
    static void answers_at_once(TestDb& db) {
        // The steady clock cannot jump when the system time is set. Two seconds is a generous
        // limit for SELECT 1, and still short enough to show a connection that is busy with the
        // rows of a stopped export.
        auto t0 = std::chrono::steady_clock::now();
        json r = db.ok("execute_query", {{"sql", "SELECT 1"}});
        EXPECT_EQ(r["rows"], json::parse("[[1]]"));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    }
    TempDir dir;
};

TEST_P(ExportTask, ProgressEveryThousandRowsPerTableThenOneComplete) {
    TestDb db(GetParam());
    // The sizes lie around multiples of 1000: 2500 rows give events at 1000 and 2000, 1500 rows
    // give one, and 999 rows give none. That table c is missing from the expected events is
    // therefore intended.
    fill(db, "a", 2500);
    fill(db, "b", 1500);
    fill(db, "c", 999);
    db.connect();
    for (const char* format : {"csv", "json", "sql"}) {
        std::string out = dir.path() + "/out." + format;
        auto events = run(db, options({"a", "b", "c"}, out, format, false, true));
        std::vector<std::tuple<std::string, std::string, int>> got;
        for (const auto& e : events) got.emplace_back(e["status"], e["current_table"], e["rows_exported"]);
        // The count starts again with each table, and the closing event carries an empty table
        // name and 0 rows, not a total.
        std::vector<std::tuple<std::string, std::string, int>> want = {
            {"processing", "a", 1000}, {"processing", "a", 2000}, {"processing", "b", 1000}, {"complete", "", 0}};
        EXPECT_EQ(got, want) << format;
        EXPECT_TRUE(events.back()["error"].is_null());
    }
    // With several tables, "_<table>.<format>" is appended to the whole output path, extension
    // included. That is why out.csv leads to out.csv_a.csv and why out.csv itself must not exist.
    EXPECT_EQ(line_count(dir.path() + "/out.csv_a.csv"), 2501u);
    EXPECT_EQ(json::parse(slurp(dir.path() + "/out.json_b.json")).size(), 1500u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/out.csv"));
    // One script for all tables: each table's INSERT lines and one empty line (MySQL: after its
    // SET NAMES line).
    EXPECT_EQ(line_count(dir.path() + "/out.sql"), 2500u + 1500u + 999u + 3u + (GetParam() == Kind::MySql));
}

TEST_P(ExportTask, EmptyTableListSendsOnlyComplete) {
    TestDb db(GetParam());
    db.connect();
    for (const char* format : {"csv", "json", "sql"}) {
        std::string out = dir.path() + "/empty." + format;
        auto events = run(db, options({}, out, format, true, true));
        ASSERT_EQ(events.size(), 1u) << format;
        // dump() sorts the keys of a json object, so this text is alphabetical and says nothing
        // about the order in which the keys were sent.
        EXPECT_EQ(events[0].dump(), R"({"current_table":"","error":null,"export_id":"x1","rows_exported":0,"status":"complete"})");
        // The script's file is created (empty); the other formats create none.
        EXPECT_EQ(std::filesystem::exists(out), std::string(format) == "sql") << format;
    }
}

TEST_P(ExportTask, AMissingTableEndsWithOneErrorAndKeepsWhatWasWritten) {
    TestDb db(GetParam());
    fill(db, "a", 10);
    db.connect();
    const std::string missing = "no_such_table";
    // Ten rows stay below the first progress mark of 1000, so the error is the only event. The
    // second "a" stands behind the missing table, and the export ends before reaching it.
    auto events = run(db, options({"a", missing, "a"}, dir.path() + "/m.csv", "csv"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["status"], "error");
    EXPECT_NE(events[0]["error"].get<std::string>().find(missing), std::string::npos) << events[0];
    EXPECT_EQ(line_count(dir.path() + "/m.csv_a.csv"), 11u);
    // The file for the missing table is created before its statement fails, so it exists with no
    // bytes. file_size would throw if it were absent.
    EXPECT_EQ(std::filesystem::file_size(dir.path() + "/m.csv_" + missing + ".csv"), 0u);
    answers_at_once(db);

    events = run(db, options({"a", missing}, dir.path() + "/m.json", "json"));
    EXPECT_EQ(events.back()["status"], "error");
    // The opening bracket is written before the statement fails, and the closing one belongs to
    // finishing the table, which does not happen. What remains is not valid JSON.
    EXPECT_EQ(slurp(dir.path() + "/m.json_" + missing + ".json"), "[\n");
    answers_at_once(db);

    events = run(db, options({"a", missing}, dir.path() + "/m.sql", "sql", false, true));
    EXPECT_EQ(events.back()["status"], "error");
    // Ten INSERT lines and the empty line after table a make 11; MySQL has its SET NAMES line on
    // top. The missing table adds nothing.
    EXPECT_EQ(line_count(dir.path() + "/m.sql"), 11u + (GetParam() == Kind::MySql));
    answers_at_once(db);
}

TEST_P(ExportTask, AWriteFailureStopsTheStatementAndTheConnectionServesAtOnce) {
    TestDb db(GetParam());
    fill(db, "big", 60000);
    db.connect();
    for (const char* format : {"csv", "json", "sql"}) {
        // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the error comes up
        // while rows are being exported. A single table uses the path unchanged, which keeps the
        // device name intact.
        auto events = run(db, options({"big"}, "/dev/full", format, false, true));
        // Progress events may or may not come before the error, so only the last one is checked.
        // The ASSERT guards back() against an empty list.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["status"], "error") << format;
        EXPECT_EQ(events.back()["error"], "/dev/full: No space left on device") << format;
        // Rows of the big statement may still be unread when the write fails; they must not delay
        // or spoil the next query.
        answers_at_once(db);
    }
}

TEST_P(ExportTask, ScriptDefinitionsAndDataByFlag) {
    TestDb db(GetParam());
    fill(db, "t", 2);
    db.connect();
    const std::string out = dir.path() + "/s.sql";
    std::string def;
    // The expected start of the definition. SQLite keeps the text of CREATE TABLE as it was typed
    // in fill, PostgreSQL's is put together with quoted names and full type names, and for MySQL
    // just the opening is compared.
    switch (GetParam()) {
        case Kind::Postgres: def = "CREATE TABLE \"t\" (\n    \"id\" integer,\n    \"v\" text\n)"; break;
        case Kind::MySql: def = "CREATE TABLE `t` ("; break;
        case Kind::Sqlite: def = "CREATE TABLE t (id INTEGER, v TEXT)"; break;
    }
    const std::string q = GetParam() == Kind::MySql ? "`" : "\"";
    // Numbers go bare and texts in single quotes. The empty line after the last INSERT closes the
    // table's part of the script.
    const std::string inserts = "INSERT INTO " + q + "t" + q + " (" + q + "id" + q + ", " + q + "v" + q +
                                ") VALUES (1, 'v1');\nINSERT INTO " + q + "t" + q + " (" + q + "id" + q + ", " + q +
                                "v" + q + ") VALUES (2, 'v2');\n\n";

    // A MySQL script that holds anything begins with its character set.
    const std::string start = GetParam() == Kind::MySql ? "SET NAMES utf8mb4;\n" : "";

    // With both flags off there is nothing to write, and the MySQL script then lacks its SET NAMES
    // line too.
    auto events = run(db, options({"t"}, out, "sql", false, false));
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(slurp(out), "");

    events = run(db, options({"t"}, out, "sql", false, true));
    EXPECT_EQ(slurp(out), start + inserts);

    events = run(db, options({"t"}, out, "sql", true, false));
    std::string s = slurp(out);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test that
    // does not search the whole text.
    EXPECT_EQ(s.rfind(start + def, 0), 0u) << s;
    EXPECT_TRUE(s.ends_with(";\n\n")) << s;

    events = run(db, options({"t"}, out, "sql", true, true));
    s = slurp(out);
    EXPECT_EQ(s.rfind(start + def, 0), 0u) << s;
    // The definition must come before the rows, because the script is run from top to bottom.
    EXPECT_TRUE(s.ends_with(";\n\n" + inserts)) << s;

    // A name that is no table ends the export, naming it; the tables before it stay complete in
    // the file.
    events = run(db, options({"t", "no_such"}, out, "sql", true, false));
    EXPECT_EQ(events.back()["status"], "error");
    // For SQLite the message is that of a lookup which found no row, so it does not contain the
    // table's name.
    if (GetParam() == Kind::Sqlite) {
        EXPECT_EQ(events.back()["error"], "no rows returned by a query that expected to return at least one row");
    } else {
        EXPECT_NE(events.back()["error"].get<std::string>().find("no_such"), std::string::npos) << events.back();
    }
    EXPECT_EQ(slurp(out).rfind(start + def, 0), 0u);
}

// PostgreSQL definitions come from the catalog: sequences, identity and generated columns,
// defaults, constraints, and what follows every table (foreign keys, indexes, sequence positions).
TEST(ExportScript, PostgresDefinitionsFromTheCatalog) {
    // This is a plain TEST outside the parameterised suite, so it checks for the server itself and
    // skips when there is none.
    if (!TestDb::available(Kind::Postgres)) GTEST_SKIP() << "servers not running (run scripts/test.sh)";
    TestDb db(Kind::Postgres);
    // The two inserted rows take 1 and 2 from both the identity and the serial sequence, which the
    // expected INSERT lines below rely on. The column named Odd"c checks that quotes in names are
    // doubled.
    db.admin("CREATE TABLE p (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, s serial, a int NOT NULL DEFAULT 3 "
             "CHECK (a > 0), g int GENERATED ALWAYS AS (a * 2) STORED, \"Odd \"\"c\" text UNIQUE); "
             "CREATE TABLE c (pid int REFERENCES p(id)); CREATE INDEX c_pid ON c (pid); "
             "INSERT INTO p (a) VALUES (1), (2)");
    db.connect();
    auto* cm = db.h.state->connection_manager.get();
    const Uuid id = Uuid::parse(db.id());
    // Order matters in this text. The serial's sequence comes first, since the column default
    // refers to it by name, and OWNED BY comes last, since it needs the column. The identity
    // column creates its own sequence. The text ends without a semicolon.
    EXPECT_EQ(exporter::get_create_table_sql(*cm, id, "p", DatabaseType::Postgres),
              "CREATE SEQUENCE p_s_seq AS integer START WITH 1 INCREMENT BY 1 MINVALUE 1 MAXVALUE 2147483647 CACHE 1 "
              "NO CYCLE;\n\n"
              "CREATE TABLE \"p\" (\n"
              "    \"id\" integer GENERATED ALWAYS AS IDENTITY (SEQUENCE NAME \"p_id_seq\" START WITH 1 INCREMENT BY 1 "
              "MINVALUE 1 MAXVALUE 2147483647 CACHE 1 NO CYCLE) NOT NULL,\n"
              "    \"s\" integer DEFAULT nextval('p_s_seq'::regclass) NOT NULL,\n"
              "    \"a\" integer DEFAULT 3 NOT NULL,\n"
              "    \"g\" integer GENERATED ALWAYS AS ((a * 2)) STORED,\n"
              "    \"Odd \"\"c\" text,\n"
              "    CONSTRAINT \"p_pkey\" PRIMARY KEY (id),\n"
              "    CONSTRAINT \"p_Odd \"\"c_key\" UNIQUE (\"Odd \"\"c\"),\n"
              "    CONSTRAINT \"p_a_check\" CHECK ((a > 0))\n"
              ");\n\n"
              "ALTER SEQUENCE p_s_seq OWNED BY \"p\".\"s\"");
    try {
        exporter::get_create_table_sql(*cm, id, "nope", DatabaseType::Postgres);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "relation \"nope\" does not exist");
    }
    TempDir dir;
    const std::string out = dir.path() + "/p.sql";
    // The sink is not cleared in this test, so the final events add up: the first export waits for
    // one, the second for two.
    auto finals = [&](std::size_t n) {
        return db.h.sink->wait_for([n](const std::vector<Event>& evs) {
            std::size_t seen = 0;
            for (const auto& e : evs) seen += e.name == "export-progress" && e.value()["status"] != "processing";
            return seen >= n;
        });
    };
    Answer a = db.call("export_data", {{"exportId", "defs"},
                                       {"options", {{"tables", {"p", "c"}}, {"output_path", out}, {"format", "sql"},
                                                    {"include_schema", true}, {"include_data", true}}}});
    ASSERT_TRUE(a.ok) << a.payload;
    ASSERT_TRUE(finals(1));
    EXPECT_EQ(db.h.sink->events().back().value()["status"], "complete") << db.h.sink->events().back().value();
    const std::string s = slurp(out);
    // Column g is absent because a stored generated column cannot be given a value. PostgreSQL
    // refuses explicit values for a GENERATED ALWAYS identity unless OVERRIDING SYSTEM VALUE is
    // present.
    EXPECT_NE(s.find("INSERT INTO \"p\" (\"id\", \"s\", \"a\", \"Odd \"\"c\") OVERRIDING SYSTEM VALUE VALUES (1, 1, 1, NULL);\n"),
              std::string::npos) << s;
    // Rows with explicit ids do not advance the identity's sequence, so without setval the next
    // insert would start again at 1. The comparison stops before the position itself.
    EXPECT_NE(s.find("INSERT INTO \"p\" (\"id\", \"s\", \"a\", \"Odd \"\"c\") OVERRIDING SYSTEM VALUE VALUES (2, 2, 2, NULL);\n\n"
                     "SELECT pg_catalog.setval('\"p_id_seq\"', "),
              std::string::npos) << s;
    // Foreign keys and indexes follow all tables and rows, so the order of the tables in the file
    // cannot break a reference.
    EXPECT_TRUE(s.ends_with("ALTER TABLE \"c\" ADD CONSTRAINT \"c_pid_fkey\" FOREIGN KEY (pid) REFERENCES p(id);\n"
                            "CREATE INDEX c_pid ON c USING btree (pid);\n\n")) << s;
    // A key to a table that is not in the file is left out with a note.
    a = db.call("export_data", {{"exportId", "defs2"},
                                {"options", {{"tables", {"c"}}, {"output_path", out}, {"format", "sql"},
                                             {"include_schema", true}, {"include_data", false}}}});
    ASSERT_TRUE(finals(2));
    // The second export to the same path replaces the first script; nothing of table p is left.
    EXPECT_EQ(slurp(out), "CREATE TABLE \"c\" (\n    \"pid\" integer\n);\n\n"
                          "-- foreign key c_pid_fkey left out: the table it references is not in this file\n"
                          "CREATE INDEX c_pid ON c USING btree (pid);\n\n");
}

TEST_P(ExportTask, TableViewFiltersSortsAndAnswersTheCount) {
    TestDb db(GetParam());
    fill(db, "t", 30);
    db.connect();
    const std::string out = dir.path() + "/view.json";
    // The second filter is disabled. If it were applied, id > 20 and id < 5 together would match
    // nothing; the first alone leaves 21 to 30, ten rows.
    json filters = json::array({{{"id", "1"}, {"column", "id"}, {"operator", ">"}, {"value", "20"}, {"enabled", true}},
                                {{"id", "2"}, {"column", "id"}, {"operator", "<"}, {"value", "5"}, {"enabled", false}}});
    json r = db.ok("export_table_data", {{"tableName", "t"}, {"filters", filters}, {"sortColumn", "id"},
                                         {"sortDirection", "DESC"}, {"format", "json"}, {"filePath", out}});
    EXPECT_EQ(r, 10);
    json rows = json::parse(slurp(out));
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0]["id"], 30);
    EXPECT_EQ(rows[9]["id"], 21);
    EXPECT_EQ(rows[0]["v"], "v30");

    // A query that fails leaves the target as it was; a bad format is refused first.
    { std::ofstream(out) << "keep"; }
    Answer a = db.call("export_table_data", {{"tableName", "nosuch"}, {"format", "csv"}, {"filePath", out}});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.payload.find("nosuch"), std::string::npos) << a.payload;
    a = db.call("export_table_data", {{"tableName", "t"}, {"format", "XML"}, {"filePath", out}});
    EXPECT_EQ(a.payload, "Unsupported export format");
    // Both the connection id and the format are bad here, and the format is the one reported, so
    // it is checked before the connection is looked up.
    a = db.call("export_table_data", {{"connectionId", Uuid::random_v4().to_string()}, {"tableName", "t"}, {"format", "XML"}, {"filePath", out}});
    EXPECT_EQ(a.payload, "Unsupported export format");
    EXPECT_EQ(slurp(out), "keep");
    answers_at_once(db);

    // No rows: the header only; the empty array; an empty script.
    json none = json::array({{{"id", "1"}, {"column", "id"}, {"operator", "<"}, {"value", "0"}, {"enabled", true}}});
    EXPECT_EQ(db.ok("export_table_data", {{"tableName", "t"}, {"filters", none}, {"format", "csv"}, {"filePath", out}}), 0);
    EXPECT_EQ(slurp(out), "id,v\n");
    EXPECT_EQ(db.ok("export_table_data", {{"tableName", "t"}, {"filters", none}, {"format", "json"}, {"filePath", out}}), 0);
    // The table view writes a bare "[]", while the background export's writer puts line breaks
    // between the brackets.
    EXPECT_EQ(slurp(out), "[]");
    EXPECT_EQ(db.ok("export_table_data", {{"tableName", "t"}, {"filters", none}, {"format", "sql"}, {"filePath", out}}), 0);
    EXPECT_EQ(slurp(out), "");
}

// Counts the rows of a run.
class Counter final : public ResultVisitor {
public:
    // Only the number of rows matters, so the row's content is dropped.
    bool on_row(Row&&) override {
        ++rows;
        return true;
    }
    // Not reset between statements, so one Counter adds up the rows of all the runs it is passed
    // to.
    int rows = 0;
};

TEST_P(ExportTask, BuiltStatementsRunAloneAndTheSessionKeepsTakingScripts) {
    TestDb db(GetParam());
    db.admin("CREATE TABLE t (id INTEGER)");
    db.connect();
    PoolHandle pool = db.h.state->connection_manager->find_pool(Uuid::parse(db.id()));
    // Repeated so that a refused text is followed by a good one several times on the same pool,
    // which shows that the refusal leaves nothing behind.
    for (int i = 0; i < 3; ++i) {
        Counter c;
        // Two statements in one text are refused as a whole. A single statement may still end in a
        // semicolon, as the next line shows.
        EXPECT_THROW(stream_statement(pool, "SELECT 1; INSERT INTO t VALUES (1)", c), Error);
        stream_statement(pool, "SELECT 1 UNION ALL SELECT 2;", c);
        // The same counter saw the refused text, so exactly 2 also proves that its SELECT 1
        // delivered no row.
        EXPECT_EQ(c.rows, 2);
    }
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM t"), "0");
    // Query tabs still run several statements in one text on the same pool.
    json r = db.ok("execute_query", {{"sql", "INSERT INTO t VALUES (5); SELECT id FROM t"}});
    // The rows are those of the last statement. A single 5 also confirms that the refused INSERTs
    // left the table empty.
    EXPECT_EQ(r["rows"], json::parse("[[5]]"));
}

// Runs each TEST_P above once per kind, with param_name supplying the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Kinds, ExportTask, ::testing::Values(Kind::Postgres, Kind::MySql, Kind::Sqlite), param_name);

}  // namespace
}  // namespace tavrino::test
