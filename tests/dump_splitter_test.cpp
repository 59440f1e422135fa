// The dump splitter: statement ends per kind, literals and comments, client directives, COPY
// data; then real dumps written by pg_dump, mysqldump and sqlite3 split and run statement by
// statement on a bare client connection give back the source database.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include "dump_fixture.hpp"
#include "query_fixture.hpp"
#include "importer/dump_splitter.hpp"

namespace tavrino {
namespace {

using test::env;

// The statements of a dump; a COPY's data lines follow it as "DATA:" + the lines; a refusal
// ends the list as "!" + its text.
std::vector<std::string> split(DatabaseType kind, const std::string& text) {
    // Statements and COPY data come out of the same source in order, so the data lines of a COPY
    // have to be taken before the next call of next(), which would skip them.
    DumpSplitter s(text_source(text), kind);
    std::vector<std::string> out;
    try {
        DumpStatement st;
        // One DumpStatement is filled again on each call, so its text is copied into the list
        // before the loop goes on.
        while (s.next(st)) {
            out.push_back(st.text);
            if (st.copy_from_stdin) {
                std::string data, line;
                while (s.next_copy_line(line)) data += line;
                // This entry is added even for a COPY without data lines, as a bare "DATA:". The
                // lines keep their line ends: the two rows of the "COPY data up to \." case come
                // back as one string with two "\n".
                out.push_back("DATA:" + data);
            }
        }
    } catch (const Error& e) {
        out.push_back(std::string("!") + e.what());
    }
    return out;
}

using V = std::vector<std::string>;
constexpr auto PG = DatabaseType::Postgres;
constexpr auto MY = DatabaseType::MySql;
constexpr auto LITE = DatabaseType::Sqlite;

TEST(DumpSplitter, StatementEndsLiteralsAndComments) {
    struct Case {
        const char* name;
        DatabaseType kind;
        std::string text;
        V want;
    };
    // A line comment is cut but its line end stays, so "SELECT\n-- x;\n1" gives "SELECT\n\n1". A
    // block comment inside a statement becomes one space, which makes three with those around it.
    // The same characters can split differently by kind: `a;b` is one name in MySQL and two
    // statements in PostgreSQL, and \' closes a plain PostgreSQL literal but not an E string or a
    // MySQL one.
    const Case cases[] = {
        {"two on a line", PG, "SELECT 1; SELECT 2;\n", {"SELECT 1", "SELECT 2"}},
        {"no final delimiter", PG, "SELECT 1;\nSELECT 2", {"SELECT 1", "SELECT 2"}},
        {"empty and comment-only files", PG, "\n-- only a comment\n/* and\n this */\n  \n", {}},
        {"empty statements are not run", MY, ";;\nSELECT 1;;\n", {"SELECT 1"}},
        {"multi-line statement", LITE, "CREATE TABLE t (\n  a int\n);\n", {"CREATE TABLE t (\n  a int\n)"}},
        {"CRLF", PG, "SELECT 1;\r\nSELECT\r\n2;\r\n", {"SELECT 1", "SELECT\n2"}},
        {"semicolon in literal and identifier", PG, "SELECT 'a;b', \"c;d\";\n", {"SELECT 'a;b', \"c;d\""}},
        {"doubled quote", LITE, "SELECT 'it''s; here';\n", {"SELECT 'it''s; here'"}},
        {"literal lines that look like comments", PG, "INSERT INTO t VALUES ('a\n-- b;\n/* c;\n');\n",
         {"INSERT INTO t VALUES ('a\n-- b;\n/* c;\n')"}},
        {"comment with a quote is no literal", PG, "SELECT 1; -- it's\nSELECT 2;\n", {"SELECT 1", "SELECT 2"}},
        {"comment between lines of a statement", PG, "SELECT\n-- x;\n1;\n", {"SELECT\n\n1"}},
        {"block comment in the middle", PG, "SELECT /* ; */ 1;\n", {"SELECT   1"}},
        {"nested block comment", PG, "/* a /* b; */ c; */ SELECT 1;\n", {"SELECT 1"}},
        {"MySQL backslash escape", MY, "INSERT INTO t VALUES ('O\\'Brien; Jr.', \"x\\\";\");\n",
         {"INSERT INTO t VALUES ('O\\'Brien; Jr.', \"x\\\";\")"}},
        {"backslash is ordinary in PostgreSQL", PG, "SELECT 'a\\'; SELECT 2;\n", {"SELECT 'a\\'", "SELECT 2"}},
        {"E string escapes", PG, "SELECT E'it\\'s; ok', e'\\\\';\nSELECT 2;\n", {"SELECT E'it\\'s; ok', e'\\\\'", "SELECT 2"}},
        {"identifier ending in e is no E string", PG, "SELECT name'x;';\n", {"SELECT name'x;'"}},
        {"dollar quotes", PG, "CREATE FUNCTION f() RETURNS int AS $$ BEGIN; RETURN 1; END $$ LANGUAGE plpgsql;\n",
         {"CREATE FUNCTION f() RETURNS int AS $$ BEGIN; RETURN 1; END $$ LANGUAGE plpgsql"}},
        {"tagged dollar quote holding $$", PG, "SELECT $a$ $$; $a$, $1;\n", {"SELECT $a$ $$; $a$, $1"}},
        {"backtick in MySQL", MY, "CREATE TABLE `a;b` (x int);\n", {"CREATE TABLE `a;b` (x int)"}},
        {"MySQL comments", MY, "# hash;\nSELECT 1 -- dash;\n;\nSELECT 2--3;\n", {"SELECT 1", "SELECT 2--3"}},
        {"MySQL executable comments go to the server", MY,
         "/*!40101 SET @OLD=@@SQL_MODE */;\n/*!50003 CREATE*/ /*!50003 TRIGGER x BEGIN SET a=1; END */;\n",
         {"/*!40101 SET @OLD=@@SQL_MODE */", "/*!50003 CREATE*/ /*!50003 TRIGGER x BEGIN SET a=1; END */"}},
        {"DELIMITER lines", MY, "DELIMITER ;;\nCREATE TRIGGER x BEGIN SET a=1; SET b=';;'; END ;;\ndelimiter ;\nSELECT 1;\n",
         {"CREATE TRIGGER x BEGIN SET a=1; SET b=';;'; END", "SELECT 1"}},
        {"SQLite trigger ends where sqlite3_complete says", LITE,
         "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n INSERT INTO l VALUES(1);\n UPDATE l SET a=';';\nEND;\nSELECT 1;\n",
         {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n INSERT INTO l VALUES(1);\n UPDATE l SET a=';';\nEND", "SELECT 1"}},
        {"SQLite bracket names", LITE, "SELECT [a;b] FROM t;\n", {"SELECT [a;b] FROM t"}},
        {"backtick is ordinary in PostgreSQL", PG, "SELECT `a;b`;\n", {"SELECT `a", "b`"}},
        {"unclosed quote runs to the end", PG, "SELECT 1;\nSELECT 'open;\nmore\n", {"SELECT 1", "SELECT 'open;\nmore"}},
        {"psql guard lines skipped", PG, "\\restrict abc123\nSELECT 1;\n\\unrestrict abc123\n", {"SELECT 1"}},
        {"other psql commands refused", PG, "SELECT 1;\n\\connect other\nSELECT 2;\n",
         {"SELECT 1", "!The dump uses the psql command \\connect (line 2), which only psql can run"}},
        {"backslash inside a statement is not a command", PG, "SELECT\n\\x;\n", {"SELECT\n\\x"}},
        {"COPY data up to \\.", PG, "COPY t (a, b) FROM stdin;\n1\t-- x; 'y\n2\t\\N\n\\.\nSELECT 1;\n",
         {"COPY t (a, b) FROM stdin", "DATA:1\t-- x; 'y\n2\t\\N\n", "SELECT 1"}},
        {"COPY data to the end of the file", PG, "copy t from STDIN;\n1\n", {"copy t from STDIN", "DATA:1\n"}},
        {"COPY to stdout is a statement", PG, "COPY t TO stdout;\nSELECT 1;\n", {"COPY t TO stdout", "SELECT 1"}},
        {"SQLite dump not UTF-8", LITE, "SELECT 1;\nSELECT '\xFF';\n", {"SELECT 1", "!The dump is not valid UTF-8 (line 2)"}},
        {"MySQL bytes pass as they are", MY, "INSERT INTO b VALUES ('\xFF\xFE;');\n", {"INSERT INTO b VALUES ('\xFF\xFE;')"}},
    };
    // Whole lists are compared, so an extra or missing statement fails as well as a wrong text,
    // and one failing case does not stop the others.
    for (const auto& c : cases) EXPECT_EQ(split(c.kind, c.text), c.want) << c.name;
}

// Nobody asks for the data lines "a" and "b" here, so next() itself has to step over them and the
// "\." line instead of taking them for SQL.
TEST(DumpSplitter, UnreadCopyDataIsSkippedAndLinesAreCounted) {
    DumpSplitter s(text_source("-- head\nCOPY t FROM stdin;\na\nb\n\\.\n\nSELECT\n 1;\n"), PG);
    DumpStatement st;
    ASSERT_TRUE(s.next(st));
    EXPECT_TRUE(st.copy_from_stdin);
    EXPECT_EQ(st.line, 2u);
    ASSERT_TRUE(s.next(st));
    EXPECT_EQ(st.text, "SELECT\n 1");
    // The same DumpStatement was true for the COPY, so this also shows that the flag is set back.
    EXPECT_FALSE(st.copy_from_stdin);
    EXPECT_EQ(st.line, 7u);
    EXPECT_FALSE(s.next(st));
}

// ---- real dumps, run on bare client connections ----

// Runs every statement of the dump on one bare connection of the target; returns the first
// failure, or "".
std::string restore_pg(const std::string& db, const std::string& file) {
    std::string conninfo = "host=" + *env("TAVRINO_PG_HOST") + " port=" + *env("TAVRINO_PG_PORT") + " user=" +
                           *env("TAVRINO_PG_USER") + " password=" + *env("TAVRINO_PG_PASSWORD") + " dbname=" + db +
                           " sslmode=disable";
    // A failed connection is not noticed here but at the first statement, where PQexec gives no
    // good result and that statement is returned as the failure.
    PGconn* c = PQconnectdb(conninfo.c_str());
    DumpSplitter s(open_file_source(file), PG);
    DumpStatement st;
    std::string failure;
    while (failure.empty() && s.next(st)) {
        PGresult* r = PQexec(c, st.text.c_str());
        // A COPY that the server accepts leaves the connection waiting for data. One that it
        // refuses has an error status instead, so no lines are sent and the check below reports
        // it.
        if (st.copy_from_stdin && PQresultStatus(r) == PGRES_COPY_IN) {
            std::string line;
            while (s.next_copy_line(line)) PQputCopyData(c, line.data(), static_cast<int>(line.size()));
            // A null message ends the data normally; any text here would make the server fail the
            // COPY.
            PQputCopyEnd(c, nullptr);
            PQclear(r);
            // The first result only said that data may be sent. Whether the rows were accepted is
            // known from this one.
            r = PQgetResult(c);
        }
        // Rows are a success too: pg_dump writes SELECT calls such as the one that sets a
        // sequence's position.
        if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
            failure = "line " + std::to_string(st.line) + ": " + PQresultErrorMessage(r);
        }
        // Results are read until there are none, which brings the connection back to idle before
        // the next statement, also after a COPY.
        PQclear(r);
        while (PGresult* more = PQgetResult(c)) PQclear(more);
    }
    PQfinish(c);
    return failure;
}

std::string restore_mysql(const std::string& db, const std::string& file) {
    MYSQL* m = mysql_init(nullptr);
    unsigned proto = MYSQL_PROTOCOL_TCP;
    // This has to be set before connecting. Without it the client would use the Unix socket for
    // "localhost" and ignore the port.
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &proto);
    std::string failure;
    // The closing 0 leaves multi-statement mode off, so the server refuses a text in which two
    // statements were left joined.
    if (!mysql_real_connect(m, env("TAVRINO_MY_HOST")->c_str(), env("TAVRINO_MY_USER")->c_str(),
                            env("TAVRINO_MY_PASSWORD")->c_str(), db.c_str(),
                            static_cast<unsigned>(std::stoul(*env("TAVRINO_MY_PORT"))), nullptr, 0)) {
        // With a failure set, the loop below does not run, and the handle is still released by
        // mysql_close.
        failure = mysql_error(m);
    }
    DumpSplitter s(open_file_source(file), MY);
    DumpStatement st;
    while (failure.empty() && s.next(st)) {
        // The length is passed along, so bytes of a BLOB value go to the server as they are and a
        // NUL would not cut the statement.
        if (mysql_real_query(m, st.text.data(), static_cast<unsigned long>(st.text.size())) != 0) {
            failure = "line " + std::to_string(st.line) + ": " + mysql_error(m);
        }
        // A result set has to be taken and freed before the next query, or the client reports
        // commands out of sync. Statements without rows give null here.
        if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
    }
    mysql_close(m);
    return failure;
}

std::string restore_sqlite(const std::string& path, const std::string& file) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    DumpSplitter s(open_file_source(file), LITE);
    DumpStatement st;
    std::string failure;
    while (failure.empty() && s.next(st)) {
        char* err = nullptr;
        // SQLite allocates the message and leaves it null on success; sqlite3_free accepts both.
        if (sqlite3_exec(db, st.text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            failure = "line " + std::to_string(st.line) + ": " + (err ? err : "");
        }
        sqlite3_free(err);
    }
    sqlite3_close(db);
    return failure;
}

struct DumpKind {
    DatabaseType kind;
    const char* dump_options;
    const char* must_hold;  // what the dump holds, or the test would mean nothing
};

class RealDumps : public ::testing::TestWithParam<DumpKind> {};

TEST_P(RealDumps, SplitAndRunOnABareConnectionGiveBackTheSource) {
    const DumpKind& k = GetParam();
    // This comes before the DumpCase, whose constructor reads the server's settings from the
    // environment and creates databases there.
    TAVRINO_REQUIRE_KIND(k.kind);
    test::DumpCase c(k.kind, k.dump_options);
    // Without a complete dump the rest would say nothing. Leaving here still drops both databases,
    // through the destructor of `c`.
    ASSERT_EQ(c.error, "");
    ASSERT_NE(test::read_file(c.file).find(k.must_hold), std::string::npos);
    std::string failure = k.kind == PG ? restore_pg(c.dst, c.file)
                          : k.kind == MY ? restore_mysql(c.dst, c.file)
                                         : restore_sqlite(c.dst, c.file);
    EXPECT_EQ(failure, "");
    // This comparison has to come before the checks below, since calling add_item changes the
    // target.
    EXPECT_EQ(c.view(c.dst), c.view(c.src));
    if (k.kind == PG) {
        // The source used the ids 100 to 253 (3 + 1 + 150 rows), so with the sequence position
        // restored the next id is 254; a sequence left at its start would give 100. The count is
        // 1, the row logged in the source, because the query does not see the row its own function
        // call adds.
        EXPECT_EQ(test::psql(c.dst, "SELECT app.add_item('again') > 100, count(*) FROM audit.log"), "t|1\n");
    }
    if (k.kind == MY) {
        // Table checksums and view rows say nothing about triggers, so these are compared on their
        // own, with the SQL mode they were created under.
        const std::string triggers =
            "SELECT TRIGGER_NAME, EVENT_MANIPULATION, ACTION_TIMING, ACTION_STATEMENT, SQL_MODE FROM "
            "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()";
        std::string src_triggers = test::mariadb(c.src, triggers);
        // Two empty answers would be equal as well; this makes sure that the source has its
        // trigger, with the semicolon in its body.
        EXPECT_NE(src_triggers.find("none;"), std::string::npos);
        EXPECT_EQ(test::mariadb(c.dst, triggers), src_triggers);
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, RealDumps,
                         ::testing::Values(DumpKind{PG, "", "FROM stdin;"}, DumpKind{PG, "--inserts", "\n-- not a comment"},
                                           DumpKind{MY, "", "DELIMITER ;;"}, DumpKind{LITE, "", "CREATE TRIGGER"}),
                         [](const auto& info) {
                             // Test names must be unique and may not hold dashes, so the second
                             // PostgreSQL run gets a word instead of its option text.
                             return test::kind_name(info.param.kind) + (*info.param.dump_options ? "Inserts" : "");
                         });

}  // namespace
}  // namespace tavrino
