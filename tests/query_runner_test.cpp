// The runner's single-statement path with bound parameters, and its transaction helper, per kind.
#include <gtest/gtest.h>

#include "core/query_engine/runner.hpp"
#include "query_fixture.hpp"

namespace tavrino {
namespace {

class QueryRunner : public ::testing::TestWithParam<DatabaseType> {
protected:
    void SetUp() override {
        if (!test::servers_available(GetParam())) GTEST_SKIP() << "test servers not running";
        conn = f.add(GetParam());
        pool = f.h.state->connection_manager->find_pool(Uuid::parse(conn));
        table = test::unique_table("runner");
        f.must(conn, "CREATE TABLE " + table + " (id INTEGER, name VARCHAR(200))");
    }
    void TearDown() override {
        if (!conn.empty()) f.query(conn, "DROP TABLE " + table);
    }
    std::string p(int n) const { return GetParam() == DatabaseType::Postgres ? "$" + std::to_string(n) : "?"; }

    test::QueryFixture f;
    std::string conn, table;
    PoolHandle pool;
};

TEST_P(QueryRunner, BoundParametersAreValuesNotSql) {
    const std::string hostile = "x'); DROP TABLE " + table + "; --";
    QueryResult r = run_statement(pool, "INSERT INTO " + table + " VALUES (" + p(1) + ", " + p(2) + ")",
                                  {std::string("1"), hostile});
    EXPECT_EQ(r.affected_rows, 1u);
    r = run_statement(pool, "INSERT INTO " + table + " VALUES (" + p(1) + ", " + p(2) + ")",
                      {std::string("2"), std::nullopt});
    r = run_statement(pool, "SELECT id, name FROM " + table + " WHERE name = " + p(1), {hostile});
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(cell_i64(r.rows[0], 0, "id"), 1);
    EXPECT_EQ(cell_text(r.rows[0], 1, "name"), hostile);
    r = run_statement(pool, "SELECT name FROM " + table + " WHERE id = 2");
    EXPECT_EQ(cell_opt_text(r.rows[0], 0, "name"), std::nullopt);
    EXPECT_THROW(cell_text(r.rows[0], 0, "name"), Error);
    // Names even without rows.
    r = run_statement(pool, "SELECT id FROM " + table + " WHERE id < 0");
    EXPECT_EQ(r.columns, (std::vector<std::string>{"id"}));
    EXPECT_TRUE(r.rows.empty());
    // One statement only.
    EXPECT_THROW(run_statement(pool, "SELECT 1; SELECT 2"), Error);
    EXPECT_EQ(prepared_column_names(pool, "SELECT id AS a, name AS b FROM " + table),
              (std::vector<std::string>{"a", "b"}));
}

TEST_P(QueryRunner, TransactionIsAllOrNothing) {
    std::uint64_t n = run_in_transaction(pool, {"INSERT INTO " + table + " VALUES (1, 'a')",
                                                "UPDATE " + table + " SET name = 'b' WHERE id = 1"});
    EXPECT_EQ(n, 2u);
    EXPECT_THROW(run_in_transaction(pool, {"INSERT INTO " + table + " VALUES (2, 'c')",
                                           "INSERT INTO " + table + "_missing VALUES (1)"}),
                 Error);
    QueryResult r = run_statement(pool, "SELECT COUNT(*) FROM " + table);
    EXPECT_EQ(cell_i64(r.rows[0], 0, "count"), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueryRunner, ::testing::ValuesIn(test::all_kinds()),
                         [](const auto& info) { return test::kind_name(info.param); });

}  // namespace
}  // namespace tavrino
