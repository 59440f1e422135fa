// execute_query against every kind: several statements per text, affected rows, failures,
// paging with counts, column names of empty results.
#include <gtest/gtest.h>

#include "core/connection_manager/pool.hpp"
#include "core/query_engine/runner.hpp"
#include "query_fixture.hpp"

namespace tavrino {
namespace {

using nlohmann::json;
using test::QueryFixture;

class QueryExecute : public ::testing::TestWithParam<DatabaseType> {
protected:
    void SetUp() override {
        if (!test::servers_available(GetParam())) GTEST_SKIP() << "test servers not running";
        conn = f.add(GetParam());
        table = test::unique_table("exec");
        f.must(conn, "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    }
    void TearDown() override {
        if (!conn.empty()) f.query(conn, "DROP TABLE " + table);
    }
    // INSERTs of ids 1..n, one statement per row, in one text.
    std::string inserts(int n) {
        std::string s;
        for (int i = 1; i <= n; ++i) s += "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "');";
        return s;
    }
    test::Answer paged(const std::string& sql, std::optional<std::uint32_t> page, std::optional<std::uint32_t> size) {
        json args = {{"connectionId", conn}, {"sql", sql}};
        if (page) args["page"] = *page;
        if (size) args["pageSize"] = *size;
        return f.h.call_args("execute_query", args);
    }

    QueryFixture f;
    std::string conn;
    std::string table;
};

TEST_P(QueryExecute, SeveralStatementsSumAffectedRows) {
    json r = f.must(conn, inserts(3));
    EXPECT_EQ(r["affected_rows"], 3);
    EXPECT_EQ(r["rows"].size(), 0u);
    EXPECT_EQ(r["columns"].size(), 0u);

    // A SELECT in between counts nothing; its rows and names are the answer's.
    r = f.must(conn, "UPDATE " + table + " SET name = 'x' WHERE id <= 2; SELECT id, name FROM " + table +
                         " ORDER BY id; DELETE FROM " + table + " WHERE id = 3;");
    EXPECT_EQ(r["affected_rows"], 3);
    EXPECT_EQ(r["columns"], json({"id", "name"}));
    EXPECT_EQ(r["rows"], json({{1, "x"}, {2, "x"}, {3, "n3"}}));

    // After a data change, later statements that change nothing add nothing (SQLite's change
    // counter keeps the last count; Connector/C reports -1 after a result set).
    r = f.must(conn, "UPDATE " + table + " SET name = 'y' WHERE id = 1; SELECT 1; CREATE TABLE " + table +
                         "_b (a INTEGER); DROP TABLE " + table + "_b");
    EXPECT_EQ(r["affected_rows"], 1);
    EXPECT_EQ(r["page"], nullptr);
    EXPECT_EQ(r["page_size"], nullptr);
    EXPECT_EQ(r["total_count"], nullptr);
}

TEST_P(QueryExecute, TwoSelectsGiveAllRowsWithNamesOfTheFirst) {
    f.must(conn, inserts(2));
    json r = f.must(conn, "SELECT id AS a FROM " + table + " WHERE id = 1; SELECT name AS b, id FROM " + table +
                              " WHERE id = 2");
    EXPECT_EQ(r["columns"], json({"a"}));
    EXPECT_EQ(r["rows"], json({{1}, {"n2", 2}}));
}

TEST_P(QueryExecute, FailingLaterStatementAnswersTheDatabaseMessage) {
    auto a = f.query(conn, "INSERT INTO " + table + " VALUES (1, 'a'); INSERT INTO " + table + " VALUES (1, 'dup')");
    ASSERT_FALSE(a.ok);
    std::string m = a.payload;
    EXPECT_TRUE(m.find("duplicate") != std::string::npos || m.find("Duplicate") != std::string::npos ||
                m.find("UNIQUE") != std::string::npos)
        << m;
    // The connection serves the next query. The first statement stays done, except on
    // PostgreSQL, which runs a text of several statements as one implicit transaction.
    json r = f.must(conn, "SELECT COUNT(*) FROM " + table);
    EXPECT_EQ(r["rows"], json({{GetParam() == DatabaseType::Postgres ? 0 : 1}}));

    a = f.query(conn, "SELECT * FROM " + table + "_missing");
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.payload.find(table + "_missing"), std::string::npos) << a.payload;
}

TEST_P(QueryExecute, PagesWithTotalCount) {
    f.must(conn, inserts(25));
    std::string sel = "SELECT id FROM " + table + " ORDER BY id";
    auto a = paged(sel, 2, 10);
    ASSERT_TRUE(a.ok) << a.payload;
    json r = a.value();
    EXPECT_EQ(r["total_count"], 25);
    EXPECT_EQ(r["page"], 2);
    EXPECT_EQ(r["page_size"], 10);
    ASSERT_EQ(r["rows"].size(), 5u);
    EXPECT_EQ(r["rows"][0][0], 21);

    a = paged(sel, 1, 10);
    r = a.value();
    ASSERT_EQ(r["rows"].size(), 10u);
    EXPECT_EQ(r["rows"][0][0], 11);
    EXPECT_EQ(r["total_count"], 25);

    // A trailing line comment and trailing semicolons do not break the wrapper.
    a = paged(sel + ";; -- newest first", 0, 10);
    ASSERT_FALSE(a.ok) << "a semicolon before a comment stays inside the derived table";
    a = paged(sel + " -- newest first", 0, 10);
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.value()["rows"].size(), 10u);
    EXPECT_EQ(a.value()["total_count"], 25);
    a = paged(sel + ";;;", 2, 10);
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.value()["rows"].size(), 5u);

    // A page without a page size: the text runs whole, the count is still taken.
    a = paged(sel, 0, std::nullopt);
    EXPECT_EQ(a.value()["rows"].size(), 25u);
    EXPECT_EQ(a.value()["total_count"], 25);
    a = paged(sel, 0, 0);
    EXPECT_EQ(a.value()["rows"].size(), 25u);
    EXPECT_EQ(a.value()["total_count"], 25);
    // A page size without a page: no wrapping, no count.
    a = paged(sel, std::nullopt, 10);
    EXPECT_EQ(a.value()["rows"].size(), 25u);
    EXPECT_EQ(a.value()["total_count"], nullptr);
    EXPECT_EQ(a.value()["page_size"], 10);
    // WITH is neither wrapped nor counted.
    a = paged("WITH w AS (SELECT id FROM " + table + ") SELECT id FROM w", 0, 10);
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.value()["rows"].size(), 25u);
    EXPECT_EQ(a.value()["total_count"], nullptr);
    // A page far past the 32-bit offset range is empty, not a wrapped-round earlier page.
    a = paged(sel, 4294967295u, 10);
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.value()["rows"].size(), 0u);
}

TEST_P(QueryExecute, EmptyResultTakesNamesFromPreparing) {
    json r = f.must(conn, "SELECT id, name AS label FROM " + table + " WHERE id < 0");
    EXPECT_EQ(r["columns"], json({"id", "label"}));
    EXPECT_EQ(r["rows"].size(), 0u);
    r = f.must(conn, "  with w as (select id from " + table + ") select id from w where id < 0");
    EXPECT_EQ(r["columns"], json({"id"}));
}

TEST_P(QueryExecute, PoolConnectionsStayUsable) {
    // More runs than the pool has connections, with failures among them: every connection
    // went back clean (or was replaced), so nothing waits for the pool's time-out.
    for (int i = 0; i < 12; ++i) {
        auto a = f.query(conn, i % 2 ? "SELECT 1" : "SELECT * FROM no_such_table_here");
        EXPECT_EQ(a.ok, i % 2 == 1) << a.payload;
    }
    // Every leased connection went back: none is still out once the pings of the last
    // give-backs (run after the answers) have ended.
    PoolHandle pool = f.h.state->connection_manager->find_pool(Uuid::parse(conn));
    std::size_t size = 0, idle = 0;
    auto count = [&](const auto& p) {
        p->wait_for_give_backs();
        size = p->size(), idle = p->idle_count();
    };
    if (pool.postgres) count(pool.postgres);
    if (pool.mysql) count(pool.mysql);
    if (pool.sqlite) count(pool.sqlite);
    EXPECT_EQ(idle, size);
    EXPECT_GE(size, 1u);
}

// A NUL character cannot reach the database inside an SQL text (libpq sends C strings, SQLite
// stops reading there): the run answers a clear error instead of running part of the text, or
// never answering. (MariaDB reads the whole text and answers for a NUL itself.)
TEST_P(QueryExecute, TextWithANulCharacterIsRefused) {
    if (GetParam() == DatabaseType::MySql) GTEST_SKIP() << "the server reads the whole text";
    const std::string texts[] = {
        std::string("SELECT 1;\0SELECT 2", 18),
        std::string("INSERT INTO ") + table + " VALUES (1, 'a');" + std::string(1, '\0'),
        std::string("SELECT '\0'", 11),
    };
    for (const auto& sql : texts) {
        auto a = f.h.call_args("execute_query", {{"connectionId", conn}, {"sql", sql}}, std::chrono::seconds(10));
        ASSERT_FALSE(a.ok) << a.payload;
        EXPECT_EQ(a.payload, "The SQL text contains a NUL character");
        // Nothing of the text ran.
        EXPECT_EQ(f.must(conn, "SELECT COUNT(*) FROM " + table)["rows"], json({{0}}));
    }
    // A bound value: libpq would cut it short, SQLite keeps every byte.
    PoolHandle pool = f.h.state->connection_manager->find_pool(Uuid::parse(conn));
    std::string value("a\0b", 3);
    if (GetParam() == DatabaseType::Postgres) {
        try {
            run_statement(pool, "SELECT $1::text", {value});
            ADD_FAILURE() << "a value with a NUL character was sent";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "A value contains a NUL character");
        }
    } else {
        QueryResult r = run_statement(pool, "SELECT ?", {value});
        EXPECT_EQ(std::get<std::string>(r.rows.at(0).at(0)), value);
    }
}

TEST(QueryExecutePostgres, CopyStatements) {
    TAVRINO_REQUIRE_KIND(DatabaseType::Postgres);
    QueryFixture f;
    auto conn = f.add(DatabaseType::Postgres, 1);
    json r = f.must(conn, "COPY (SELECT 1 UNION ALL SELECT 2) TO STDOUT");
    EXPECT_EQ(r["affected_rows"], 2);
    std::string t = test::unique_table("copy");
    f.must(conn, "CREATE TABLE " + t + " (a int)");
    auto a = f.query(conn, "COPY " + t + " FROM STDIN");
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.payload.find("COPY FROM STDIN is not supported here"), std::string::npos) << a.payload;
    // The one connection of the pool is usable again.
    r = f.must(conn, "SELECT 3");
    EXPECT_EQ(r["rows"], json({{3}}));
    f.must(conn, "DROP TABLE " + t);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueryExecute, ::testing::ValuesIn(test::all_kinds()),
                         [](const auto& info) { return test::kind_name(info.param); });

TEST(QueryExecuteCommand, UnknownConnection) {
    test::Harness h;
    auto a = h.call_args("execute_query",
                         {{"connectionId", Uuid::random_v4().to_string()}, {"sql", "SELECT 1"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "Connection not found");
    a = h.call_args("execute_query", {{"connectionId", Uuid::random_v4().to_string()}});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.payload.find("sql"), std::string::npos);
}

}  // namespace
}  // namespace tavrino
