// Applying change statements as one unit, and creating databases.
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog_db_fixture.hpp"
#include "core/query_engine/query_engine.hpp"

namespace tavrino::test {
namespace {

using nlohmann::json;

// Runs execute_mutations and create_database against real databases and checks both the answer and
// what is left behind. A test prepares its tables with admin, connects, calls the command, then
// reads the tables back with value. Several tests also plant an entry in the AI schema cache as a
// witness: a list that succeeds drops it, while a failed list or an unknown connection leaves it.
// Mutations runs on Postgres, MySQL and SQLite, CreateDatabase on the two servers.
class Mutations : public EveryKind {};

TEST_P(Mutations, AFailingStatementLeavesNothingAppliedAndKeepsTheCache) {
    TestDb db(GetParam());
    db.admin("CREATE TABLE m (id INTEGER)");
    db.connect();
    Uuid id = Uuid::parse(db.id());
    db.h.state->ai_schema_cache->put(id, AiSchemaCacheEntry{});
    // The bad statement stands between two good ones, so the first insert has already run when the
    // failure comes. A count of 0 then proves that it was rolled back.
    Answer a = db.call("execute_mutations", {{"statements", {"INSERT INTO m VALUES (1)", "INSERT INTO nosuch VALUES (1)",
                                                             "INSERT INTO m VALUES (3)"}}});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.payload.find("nosuch"), std::string::npos) << a.payload;
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM m"), "0");
    EXPECT_TRUE(db.h.state->ai_schema_cache->contains(id));
    // The pooled connections are still usable and not left inside the failed transaction.
    for (int i = 0; i < 3; ++i) {
        // Each call inserts one row and answers 1. A connection still inside the failed
        // transaction would refuse the insert or keep it from being seen, and the count of 3 below
        // would not be reached.
        EXPECT_EQ(db.ok("execute_mutations", {{"statements", {"INSERT INTO m VALUES (7)"}}}), 1);
    }
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM m"), "3");
}

// A list that could not run as one transaction is refused before any of it runs.
TEST_P(Mutations, AListThatCannotBeOneTransactionIsRefusedBeforeAnythingRuns) {
    TestDb db(GetParam());
    const bool my = db.kind() == Kind::MySql;
    db.admin("CREATE TABLE m (id INTEGER)");
    db.connect();
    struct Case {
        std::vector<std::string> list;
        const char* named;  // the statement the refusal names
    };
    // In the first row, running the list would make the insert permanent at COMMIT before the last
    // statement failed, leaving one row. The last row hides COMMIT behind a semicolon within a
    // single list element. Most names carry their quotes, which checks that the message quotes the
    // statement itself.
    std::vector<Case> refused = {
        {{"INSERT INTO m VALUES (1)", "COMMIT", "INSERT INTO missing VALUES (1)"}, "\"COMMIT\""},
        {{"BEGIN", "INSERT INTO m VALUES (1)"}, "\"BEGIN\""},
        {{"INSERT INTO m VALUES (1)", "ROLLBACK"}, "\"ROLLBACK\""},
        {{"SAVEPOINT s1", "INSERT INTO m VALUES (1)"}, "\"SAVEPOINT s1\""},
        {{"INSERT INTO m VALUES (1)", "RELEASE s1"}, "\"RELEASE s1\""},
        {{"START TRANSACTION", "INSERT INTO m VALUES (1)"}, "\"START TRANSACTION\""},
        {{"INSERT INTO m VALUES (1)", "SET autocommit = 1"}, "\"SET autocommit = 1\""},
        {{"INSERT INTO m VALUES (1)", "  -- done\n  commit  "}, "commit"},
        {{"INSERT INTO m VALUES (1); COMMIT"}, "COMMIT\""},
    };
    // MySQL commits implicitly around statements like these, so a later failure could no longer
    // undo the insert before them.
    if (my) {
        for (const char* ddl : {"CREATE TABLE made (a INT)", "DROP TABLE m", "ALTER TABLE m ADD b INT", "TRUNCATE m",
                                "RENAME TABLE m TO m2", "LOCK TABLES m WRITE", "GRANT SELECT ON m TO CURRENT_USER"})
            refused.push_back({{"INSERT INTO m VALUES (1)", ddl}, ddl});
        // What the server runs: executable comments hold statement text (versioned ones run only
        // on some servers, so what follows them may begin the statement too), a procedure may
        // commit, "#" is a comment, and autocommit may come anywhere in a SET.
        for (const char* hidden :
             {"/*!COMMIT*/", "/*! CREATE TABLE made (a INT) */", "/*!50000 CREATE TABLE made (a INT) */",
              "/*M!100000 COMMIT */", "/*M! COMMIT */", "/*!99999 SELECT 1 */ COMMIT", "/*!40101 CREATE */ TABLE made (a INT)",
              "/*!40101 CREATE /*!99999 TEMPORARY */ TABLE made (a INT)", "CALL p()", "call p", "# a remark\nCOMMIT",
              "SET STATEMENT max_statement_time = 1 FOR COMMIT", "SET @y = 1, autocommit = 0",
              "SET @y = 1, @@session.autocommit := 0", "SET PASSWORD = PASSWORD('x')"})
            refused.push_back({{"INSERT INTO m VALUES (1)", hidden, "INSERT INTO missing VALUES (1)"}, hidden});
    } else {
        // The autocommit part is refused here too, and the message need only contain that part of
        // the statement.
        refused.push_back({{"INSERT INTO m VALUES (1)", "SET @y = 1, autocommit = 0"}, "autocommit = 0"});
    }
    for (const auto& c : refused) {
        SCOPED_TRACE(c.list.back());
        Answer a = db.call("execute_mutations", {{"statements", c.list}});
        ASSERT_FALSE(a.ok);
        // Matching at position 0 tells this refusal from an error the database gives after running
        // something.
        EXPECT_EQ(a.payload.rfind("The changes were not applied: the statement ", 0), 0u) << a.payload;
        EXPECT_NE(a.payload.find(c.named), std::string::npos) << a.payload;
        // The table is not emptied between cases, so one insert slipping through fails this check
        // from then on.
        EXPECT_EQ(db.value("SELECT COUNT(*) FROM m"), "0");
    }
    // Words inside texts and comments, and statements the server keeps inside the transaction.
    std::vector<std::string> fine = {"INSERT INTO m VALUES (1)", "UPDATE m SET id = 2 WHERE 'COMMIT' <> 'x'",
                                     "/* BEGIN; COMMIT */ DELETE FROM m WHERE id = 5"};
    // Creating a temporary table does not commit on MySQL, while Postgres and SQLite can roll back
    // a plain CREATE TABLE, so each fits inside the transaction.
    fine.push_back(my ? "CREATE TEMPORARY TABLE tt (a INT)" : "CREATE TABLE made (a INT)");
    // The insert and the update count one row each, the delete and the create none, which makes 2.
    // The row goes in as 1 and ends as 2.
    EXPECT_EQ(db.ok("execute_mutations", {{"statements", fine}}), 2);
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM m WHERE id = 2"), "1");
    if (my) {
        // An executable comment's text is part of its statement; a "--" without a space is no
        // comment on MySQL.
        EXPECT_EQ(db.ok("execute_mutations", {{"statements", {"INSERT INTO m VALUES (3) /*!, (4) */",
                                                                "UPDATE m SET id = id--1\nWHERE id = 4"}}}),
                  3);
        EXPECT_EQ(db.value("SELECT COUNT(*) FROM m WHERE id IN (3, 5)"), "2");
    }
}

TEST_P(Mutations, AGoodListAnswersTheSumOfAffectedRowsAndDropsTheCache) {
    TestDb db(GetParam());
    db.admin("CREATE TABLE m (id INTEGER, v INTEGER)");
    db.connect();
    Uuid id = Uuid::parse(db.id());
    db.h.state->ai_schema_cache->put(id, AiSchemaCacheEntry{});
    // The first update changes v from 0 to 1 in all five rows, so it counts 5 whether a server
    // reports matched or changed rows. The delete leaves ids 3, 4 and 5.
    json r = db.ok("execute_mutations",
                   {{"statements",
                     {"INSERT INTO m VALUES (1, 0), (2, 0), (3, 0), (4, 0), (5, 0)", "UPDATE m SET v = 1",
                      "UPDATE m SET v = 2 WHERE id = 99", "DELETE FROM m WHERE id <= 2"}}});
    EXPECT_EQ(r, 12);  // 5 + 5 + 0 + 2
    EXPECT_FALSE(db.h.state->ai_schema_cache->contains(id));
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM m WHERE v = 1"), "3");
}

// Quoted names, a doubled quote in a text and a closing semicolon must all pass; the semicolon
// does not make a second statement. Comparing with = null matches no row, so the delete adds 0 and
// the sum is 3.
TEST_P(Mutations, StatementsAsTheGridWritesThem) {
    TestDb db(GetParam());
    const bool my = db.kind() == Kind::MySql;
    db.admin(my ? "CREATE TABLE `g` (`id` INTEGER PRIMARY KEY, `v` VARCHAR(20))"
                : "CREATE TABLE \"g\" (\"id\" INTEGER PRIMARY KEY, \"v\" VARCHAR(20))");
    db.connect();
    const std::string t = my ? "`g`" : "\"g\"", id = my ? "`id`" : "\"id\"", v = my ? "`v`" : "\"v\"";
    json r = db.ok("execute_mutations",
                   {{"statements",
                     {"INSERT INTO " + t + " (" + id + ", " + v + ") VALUES (1, 'it''s');",
                      "INSERT INTO " + t + " (" + id + ", " + v + ") VALUES (2, NULL);",
                      "UPDATE " + t + " SET " + v + " = 'two' WHERE " + id + " = 2;",
                      "DELETE FROM " + t + " WHERE " + id + " = null;"}}});
    EXPECT_EQ(r, 3);
    EXPECT_EQ(db.value("SELECT v FROM g WHERE id = 1"), "it's");
    EXPECT_EQ(db.value("SELECT v FROM g WHERE id = 2"), "two");
}

// An empty list counts as a success, so it drops the cache entry just as a list with changes does.
TEST_P(Mutations, EmptyListAnswersZeroAndDropsTheCache) {
    TestDb db(GetParam());
    db.connect();
    Uuid id = Uuid::parse(db.id());
    db.h.state->ai_schema_cache->put(id, AiSchemaCacheEntry{});
    Answer a = db.call("execute_mutations", {{"statements", json::array()}});
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.payload, "0");
    EXPECT_FALSE(db.h.state->ai_schema_cache->contains(id));
}

INSTANTIATE_TEST_SUITE_P(All, Mutations, ::testing::Values(Kind::Postgres, Kind::MySql, Kind::Sqlite), param_name);

TEST(MutationsUnknownConnection, UnknownConnectionIsNotFoundForEveryCommand) {
    Harness h;
    Uuid id = Uuid::random_v4();
    h.state->ai_schema_cache->put(id, AiSchemaCacheEntry{});
    // The list is empty, which on a known connection would answer 0. Here the missing connection
    // still decides the answer.
    Answer a = h.call_args("execute_mutations", {{"connectionId", id.to_string()}, {"statements", json::array()}});
    EXPECT_EQ(a.payload, "Connection not found");
    EXPECT_FALSE(a.ok);
    Answer b = h.call_args("create_database", {{"connectionId", id.to_string()}, {"dbName", "x"}});
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.payload, "Connection not found");
    EXPECT_TRUE(h.state->ai_schema_cache->contains(id));
}

TEST(CreateDatabaseSqlite, IsRefusedAndTheFileUntouched) {
    TestDb db(Kind::Sqlite);
    db.admin("CREATE TABLE keep (a)");
    db.connect();
    Answer a = db.call("create_database", {{"dbName", "other"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload,
              "Creation of new databases in SQLite is not supported via this command. Please create a new "
              "connection for a different SQLite file.");
    // sqlite_master holds one row per table or index, so 1 means that just the table keep is
    // there.
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM sqlite_master"), "1");
}

class CreateDatabase : public EveryKind {};

TEST_P(CreateDatabase, ANameWithTheQuoteCharacterIsOneIdentifier) {
    TestDb db(GetParam());
    db.connect();
    // The quote character of the dialect sits inside the name. Without doubling it, the identifier
    // would end early and the statement would break.
    const std::string name = unique_name(db.kind() == Kind::MySql ? "q`x_" : "q\"x_");
    const std::string quoted = quote_identifier(name, db.dialect());
    Answer a = db.call("create_database", {{"dbName", name}});
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.payload, "null");
    // Looking for the unquoted name in the list shows that the database was created under exactly
    // that name, inner quote included.
    json dbs = db.ok("get_databases");
    EXPECT_NE(std::find(dbs.begin(), dbs.end(), json(name)), dbs.end()) << dbs.dump();
    // An existing name is the server's refusal.
    Answer again = db.call("create_database", {{"dbName", name}});
    EXPECT_FALSE(again.ok);
    // The wording belongs to the server and differs between the two, so only its presence is
    // checked.
    EXPECT_FALSE(again.payload.empty());
    // Postgres refuses to drop a database that still has sessions, and FORCE ends them first.
    db.admin_root("DROP DATABASE " + quoted + (db.kind() == Kind::Postgres ? " WITH (FORCE)" : ""));
}

// SQLite is left out because the command refuses it, as the test above this class checks.
INSTANTIATE_TEST_SUITE_P(Servers, CreateDatabase, ::testing::Values(Kind::Postgres, Kind::MySql), param_name);

}  // namespace
}  // namespace tavrino::test
