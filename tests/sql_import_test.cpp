// SQL-dump import on every kind: statement counting and its events, stop_on_error, one
// connection of its own for the dump; then real dumps written by pg_dump, mysqldump and
// sqlite3 restored through the headless front door.
#include <gtest/gtest.h>

#include "import_fixture.hpp"
#include "support/headless_process.hpp"

namespace tavrino {
namespace {

using nlohmann::json;
using test::summary;
using V = std::vector<std::string>;

// Runs each test once per database kind. SetUp adds one connection, and the tests compare what a
// dump did with what that connection sees afterwards.
class SqlImport : public ::testing::TestWithParam<DatabaseType> {
protected:
    void SetUp() override {
        TAVRINO_REQUIRE_KIND(GetParam());
        conn = f.add(GetParam());
    }
    // Writes the text to a new file, runs the import and returns its progress events. A null
    // stop_on_error leaves the option out of the request, which is how the default is tested; the
    // counter keeps the files of one test apart.
    std::vector<test::Progress> dump(const std::string& text, json stop_on_error = nullptr) {
        std::string path = f.file("d" + std::to_string(++n_) + ".sql", text);
        json o = {{"file_path", path}};
        if (!stop_on_error.is_null()) o["stop_on_error"] = stop_on_error;
        return f.run("import_sql_dump", conn, o);
    }
    test::ImportFixture f;
    std::string conn;
    int n_ = 0;
};

TEST_P(SqlImport, StatementsCountedWithAnEventEveryHundred) {
    // A dump without statements is complete at 100 percent, with no division by its total of zero.
    EXPECT_EQ(summary(dump("")), V{"complete 0 0 100.0"});
    EXPECT_EQ(summary(dump("-- only comments\n/* and\n more */\n\n")), V{"complete 0 0 100.0"});
    std::string table = test::unique_table("dump");
    std::string text = "CREATE TABLE " + table + " (n INTEGER, s VARCHAR(40));\n";
    // One CREATE and 249 INSERTs make 250 statements: events after 100 and 200, then the final
    // one.
    for (int i = 1; i < 250; ++i) {
        // The literal holds a semicolon, a doubled quote and a comment marker. A splitter that did
        // not follow quotes would cut the statement there and count wrongly.
        text += "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'a;b'' -- " + std::to_string(i) + "');";
        // Every third line ends in a comment with a single unpaired quote, which would swallow the
        // next statement if comments were read as text.
        text += i % 3 ? "\n" : " -- trailing comment with a quote '\n";
    }
    EXPECT_EQ(summary(dump(text)), (V{"processing 100", "processing 200", "complete 250 250 100.0"}));
    // The 100th statement without its ";" at the end of the file: no event of its own.
    std::string hundred;
    for (int i = 1; i <= 100; ++i) hundred += "SELECT " + std::to_string(i) + (i < 100 ? ";\n" : "\n");
    EXPECT_EQ(summary(dump(hundred)), V{"complete 100 100 100.0"});
    // With the closing semicolon the 100th statement is finished inside the text, so it gets its
    // progress event before the final one.
    hundred += ";";
    EXPECT_EQ(summary(dump(hundred)), (V{"processing 100", "complete 100 100 100.0"}));
    // Counted through another connection, so the rows must have been committed.
    EXPECT_EQ(f.count(f.add(GetParam()), table), 249);
    // The doubled quote is stored as one: 'a;b'' -- 7' reads back as a;b' -- 7.
    EXPECT_EQ(f.must(conn, "SELECT s FROM " + table + " WHERE n = 7")["rows"], json::parse(R"([["a;b' -- 7"]])"));
}

TEST_P(SqlImport, StopOnErrorStopsAtTheFailingStatementElseSumsTheFailures) {
    std::string table = test::unique_table("dump");
    // Five statements on five lines, of which the third names a missing table. Its name contains
    // t, so the error text can be matched.
    auto text = [&](const std::string& t) {
        return "CREATE TABLE " + t + " (n INTEGER);\nINSERT INTO " + t + " VALUES (1);\nINSERT INTO no_such_table_" + t +
               " VALUES (2);\nINSERT INTO " + t + " VALUES (3);\nINSERT INTO " + t + " VALUES (4);\n";
    };
    // An omitted option and an explicit true must act alike: stopping is the default.
    for (json stop : {json(nullptr), json(true)}) {
        std::string t = test::unique_table("stop");
        auto events = dump(text(t), stop);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].status, "error");
        // The count is zero in a stopped import, although two statements had run by then.
        EXPECT_EQ(events[0].rows_processed, 0u);
        EXPECT_NE(events[0].error.get<std::string>().find("no_such_table_"), std::string::npos) << events[0].error;
        // The row inserted before the failure stays, so the import does not wrap the dump in a
        // transaction of its own.
        EXPECT_EQ(f.count(conn, t), 1);
    }
    std::string t = test::unique_table("go");
    auto events = dump(text(t), false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, "error");
    // Five statements less the failed one. The table then holds the three rows 1, 3 and 4.
    EXPECT_EQ(events[0].rows_processed, 4u);
    EXPECT_EQ(events[0].error.get<std::string>().rfind("1 of 5 statements failed; first at statement 3 (line 3): ", 0), 0u)
        << events[0].error;
    EXPECT_EQ(f.count(conn, t), 3);
    EXPECT_EQ(summary(dump("CREATE TABLE " + test::unique_table("ok") + " (n INTEGER);", false)),
              V{"complete 1 1 100.0"});
}

// A dump that opens a transaction and never ends it is not complete: closing its connection
// rolls that work back, and the import says so.
TEST_P(SqlImport, ADumpThatLeavesATransactionOpenIsAnError) {
    std::string t = test::unique_table("open");
    f.must(conn, "CREATE TABLE " + t + " (n INTEGER)");
    // With autocommit off, MySQL opens the transaction at the next INSERT. The dump then holds no
    // BEGIN, so an import that looked for that word would miss the open transaction.
    std::string begin = GetParam() == DatabaseType::MySql ? "SET autocommit = 0;\n" : "BEGIN;\n";
    auto events = dump(begin + "INSERT INTO " + t + " VALUES (1);\nINSERT INTO " + t + " VALUES (2);\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, "error");
    EXPECT_EQ(events[0].error, "the dump left a transaction open; it was rolled back");
    EXPECT_EQ(f.count(conn, t), 0);
    // Ended by the dump itself, the same work is kept.
    EXPECT_EQ(summary(dump(begin + "INSERT INTO " + t + " VALUES (1);\nCOMMIT;\n")).back().substr(0, 8), "complete");
    // One row: the two of the rolled-back dump have not come back.
    EXPECT_EQ(f.count(conn, t), 1);
}

TEST_P(SqlImport, TheDumpsSessionSettingsStayOnItsOwnConnection) {
    // What the dump sets, and the query that would show the setting on a pooled connection.
    struct Kind {
        std::string set, check;
    };
    Kind k;
    switch (GetParam()) {
        case DatabaseType::Postgres:
            k = {"SET search_path = nowhere;\nSET TimeZone = 'Asia/Tokyo';", "SHOW TimeZone"};
            break;
        case DatabaseType::MySql:
            k = {"SET SESSION sql_mode = 'ANSI_QUOTES';\nSET @x = 5;", "SELECT @@SESSION.sql_mode LIKE '%ANSI_QUOTES%', @x"};
            break;
        case DatabaseType::Sqlite:
            k = {"PRAGMA foreign_keys=?;\nBEGIN TRANSACTION;\nCREATE TABLE held_t (n);\nCOMMIT;", "PRAGMA foreign_keys"};
            break;
    }
    json before = f.must(conn, k.check)["rows"];
    // Picks the opposite of the present value: if the pool has 1, the dump sets OFF. Setting the
    // same value would hide a leak.
    if (GetParam() == DatabaseType::Sqlite) k.set.replace(k.set.find('?'), 1, before[0][0] == 1 ? "OFF" : "ON");
    // Only the word is compared, since the statement counts differ between the kinds.
    EXPECT_EQ(summary(dump(k.set)).back().substr(0, 8), "complete");
    // Asked several times, because the pool may hand out a different connection each time.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.must(conn, k.check)["rows"], before);
}

TEST_P(SqlImport, FileAndConnectionErrors) {
    // A missing file and, below, an unknown connection are reported as error events with zero
    // rows.
    EXPECT_EQ(summary(f.run("import_sql_dump", conn, {{"file_path", f.dir.path() + "/none.sql"}})),
              V{"error 0 No such file or directory (os error 2)"});
    std::string path = f.file("x.sql", "SELECT 1;");
    EXPECT_EQ(summary(f.run("import_sql_dump", Uuid::random_v4().to_string(), {{"file_path", path}})),
              V{"error 0 Connection not found"});
    // A missing required field is refused in the command's answer instead, before there is an
    // import to send events.
    auto a = f.h.call_args("import_sql_dump", {{"connectionId", conn}, {"importId", "x"}, {"options", json::object()}});
    EXPECT_EQ(a.payload, "invalid argument `options` for command `import_sql_dump`: missing field `file_path`");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SqlImport, ::testing::ValuesIn(test::all_kinds()),
                         [](const auto& info) { return test::kind_name(info.param); });

// ---- real dumps through the headless front door ----

// Connects `hl` to `database` (a file path for SQLite) and returns the connection id.
std::string connect(test::HeadlessProcess& hl, DatabaseType kind, const std::string& database) {
    std::string id = Uuid::random_v4().to_string();
    json config = test::config_for(kind, id, database);
    config["database"] = database;
    json args = {{"config", config}};
    if (auto pw = test::password_for(kind)) args["password"] = *pw;
    json a = hl.call("connect", args);
    EXPECT_TRUE(a.contains("ok")) << a.dump();
    return id;
}

// Runs the import and returns its events' payloads.
std::vector<json> restore(test::HeadlessProcess& hl, const std::string& conn, const std::string& file) {
    std::string import_id = "restore";
    json a = hl.call("import_sql_dump",
                     {{"connectionId", conn}, {"importId", import_id}, {"options", {{"file_path", file}, {"stop_on_error", true}}}});
    // The default makes an answer without "ok" fail, since it would otherwise look like the
    // expected null.
    EXPECT_EQ(a.value("ok", json("not null")), json(nullptr)) << a.dump();
    EXPECT_TRUE(hl.wait(
        [&](const std::vector<json>& lines) {
            for (const auto& l : lines) {
                if (l.contains("event") && l["payload"].value("import_id", "") == import_id &&
                    l["payload"]["status"] != "processing") {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(120)));
    std::vector<json> out;
    for (const auto& l : hl.events_where("import_id", import_id)) out.push_back(l["payload"]);
    return out;
}

// A database kind and extra options for its dump tool, so that one kind can be tested with more
// than one dump format.
struct DumpKind {
    DatabaseType kind;
    const char* dump_options;
};

class DumpRestore : public ::testing::TestWithParam<DumpKind> {};

TEST_P(DumpRestore, IntoAnEmptyDatabaseGivesTheSourceBackAndTheConnectionStaysUsable) {
    TAVRINO_REQUIRE_KIND(GetParam().kind);
    test::DumpCase c(GetParam().kind, GetParam().dump_options);
    // Stops here if making the source or the dump failed, since the restore would then prove
    // nothing.
    ASSERT_EQ(c.error, "");
    {
        // The block ends the headless process before the two databases are compared.
        test::HeadlessProcess hl;
        std::string conn = connect(hl, c.kind, c.dst);
        auto events = restore(hl, conn, c.file);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["status"], "complete") << events.back().dump();
        // The dump's session settings (search_path '' among them) did not reach the pool.
        if (c.kind == DatabaseType::Postgres) {
            // Twenty pages of 25 read 500 rows by a table name without a schema. A pooled
            // connection left with an empty search_path would not find the table.
            for (int page = 0; page < 20; ++page) {
                json a = hl.call("get_table_data", {{"connectionId", conn}, {"tableName", "pages"}, {"limit", 25},
                                                    {"offset", page * 25}});
                ASSERT_TRUE(a.contains("ok")) << page << " " << a.dump();
                EXPECT_EQ(a["ok"]["rows"].size(), 25u);
            }
        }
    }
    EXPECT_EQ(c.view(c.dst), c.view(c.src));
    if (c.kind == DatabaseType::MySql) {
        // This value holds a quote and a semicolon, the characters a wrong split would break at.
        EXPECT_EQ(test::mariadb(c.dst, "SELECT name FROM b_parent WHERE id = 1"), "O'Brien; Jr.\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, DumpRestore,
                         ::testing::Values(DumpKind{DatabaseType::Postgres, ""},
                                           DumpKind{DatabaseType::Postgres, "--inserts"},
                                           DumpKind{DatabaseType::MySql, ""}, DumpKind{DatabaseType::Sqlite, ""}),
                         [](const auto& info) {
                             // Test names must be unique, so the second Postgres entry gets a
                             // suffix.
                             return test::kind_name(info.param.kind) + (*info.param.dump_options ? "Inserts" : "");
                         });

}  // namespace
}  // namespace tavrino
