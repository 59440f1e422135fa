// The runner's single-statement path with bound parameters, and its transaction helper, per kind.
#include <gtest/gtest.h>

#include "core/query_engine/runner.hpp"
#include "query_fixture.hpp"

namespace tavrino {
namespace {

// Calls the runner's functions directly on a pool, one kind per test instance, and checks both the
// returned results and what is left in the table. SetUp registers the pool through the fixture,
// fetches its handle back by id and creates a fresh table; TearDown drops it. The statements are
// shared by all kinds, with only the placeholders differing. Tests of failing runs read the table
// afterwards to show that nothing of the run stayed.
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
        // An empty conn means SetUp skipped before adding a pool, so there is no table to drop.
        if (!conn.empty()) f.query(conn, "DROP TABLE " + table);
    }
    // Gives $2 for p(2) on PostgreSQL and a bare ? elsewhere. A ? is matched by its position, so
    // placeholders must appear in the text in the order of the values.
    std::string p(int n) const { return GetParam() == DatabaseType::Postgres ? "$" + std::to_string(n) : "?"; }

    test::QueryFixture f;
    std::string conn, table;
    PoolHandle pool;
};

TEST_P(QueryRunner, BoundParametersAreValuesNotSql) {
    // Pasted into the INSERT, this text would close the literal and drop the table. Bound as a
    // value, it must be stored and found again unchanged.
    const std::string hostile = "x'); DROP TABLE " + table + "; --";
    QueryResult r = run_statement(pool, "INSERT INTO " + table + " VALUES (" + p(1) + ", " + p(2) + ")",
                                  {std::string("1"), hostile});
    EXPECT_EQ(r.affected_rows, 1u);
    // A nullopt parameter is bound as SQL NULL, which the reads of id 2 below rely on.
    r = run_statement(pool, "INSERT INTO " + table + " VALUES (" + p(1) + ", " + p(2) + ")",
                      {std::string("2"), std::nullopt});
    r = run_statement(pool, "SELECT id, name FROM " + table + " WHERE name = " + p(1), {hostile});
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(cell_i64(r.rows[0], 0, "id"), 1);
    EXPECT_EQ(cell_text(r.rows[0], 1, "name"), hostile);
    r = run_statement(pool, "SELECT name FROM " + table + " WHERE id = 2");
    EXPECT_EQ(cell_opt_text(r.rows[0], 0, "name"), std::nullopt);
    // The same NULL cell is an error for cell_text, while cell_opt_text answers nullopt for it.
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
    // One inserted row plus one updated row: the counts of the statements are added up.
    EXPECT_EQ(n, 2u);
    // The first INSERT is valid and the second names a missing table. The count of 1 below shows
    // that the row with id 2 was rolled back.
    EXPECT_THROW(run_in_transaction(pool, {"INSERT INTO " + table + " VALUES (2, 'c')",
                                           "INSERT INTO " + table + "_missing VALUES (1)"}),
                 Error);
    QueryResult r = run_statement(pool, "SELECT COUNT(*) FROM " + table);
    EXPECT_EQ(cell_i64(r.rows[0], 0, "count"), 1);
}

// Ids run from 1 to n, and each seventh row has a NULL name: row 6 gets n6, row 7 gets NULL.
std::vector<ParamRow> numbered_rows(int n) {
    std::vector<ParamRow> rows;
    for (int i = 1; i <= n; ++i) {
        rows.push_back({std::to_string(i), i % 7 == 0 ? std::nullopt : std::optional<std::string>("n" + std::to_string(i))});
    }
    return rows;
}

// More rows than one pipeline group or array execution holds, NULLs among them; untyped texts
// read as the column's type (an integer column here).
TEST_P(QueryRunner, BatchRunsEveryRowInOneTransaction) {
    const std::string insert = "INSERT INTO " + table + " VALUES (" + p(1) + ", " + p(2) + ")";
    EXPECT_EQ(run_batch(pool, insert, numbered_rows(2500)), 2500u);
    QueryResult r = run_statement(pool, "SELECT COUNT(*), SUM(id), COUNT(name) FROM " + table);
    EXPECT_EQ(cell_i64(r.rows[0], 0, "count"), 2500);
    // The type of a SUM differs between databases, so the cell may hold a number or a text. Both
    // are turned into text and read back as an integer; other cell types give 0 and fail the
    // comparison with 3126250.
    EXPECT_EQ(std::stoll(std::visit([](const auto& v) {
                  using T = std::decay_t<decltype(v)>;
                  if constexpr (std::is_same_v<T, std::string>) return v;
                  else if constexpr (std::is_arithmetic_v<T>) return std::to_string(v);
                  else return std::string("0");
              }, r.rows[0][1])),
              2500LL * 2501 / 2);
    // COUNT(name) leaves out NULLs: 2500 / 7 is 357 in integer division, so 2143 names remain.
    EXPECT_EQ(cell_i64(r.rows[0], 2, "names"), 2500 - 2500 / 7);
    r = run_statement(pool, "SELECT name FROM " + table + " WHERE id = 1234");
    EXPECT_EQ(cell_text(r.rows[0], 0, "name"), "n1234");
    EXPECT_EQ(run_batch(pool, insert, {}), 0u);
    // An update counts the rows it changed, not the rows it was given.
    EXPECT_EQ(run_batch(pool, "UPDATE " + table + " SET name = " + p(1) + " WHERE id = " + p(2),
                        {{std::string("u"), std::string("1")}, {std::string("u"), std::string("-5")}}),
              1u);
}

TEST_P(QueryRunner, BatchWithAFailingRowChangesNothing) {
    const std::string insert = "INSERT INTO " + table + " VALUES (" + p(1) + ", " + p(2) + ")";
    auto rows = numbered_rows(1500);
    // SQLite keeps any text in an INTEGER column; a NOT NULL column refuses the row everywhere.
    f.must(conn, "CREATE TABLE " + table + "_nn (id INTEGER NOT NULL, name VARCHAR(200))");
    const std::string insert_nn = "INSERT INTO " + table + "_nn VALUES (" + p(1) + ", " + p(2) + ")";
    // Index 1200 is the row with id 1201, so 1200 good rows come before the bad one. The count of
    // 0 below proves that these were undone too.
    rows[1200][0] = std::nullopt;
    try {
        run_batch(pool, insert_nn, rows);
        ADD_FAILURE() << "a NULL in a NOT NULL column went in";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()), "");
    }
    QueryResult r = run_statement(pool, "SELECT COUNT(*) FROM " + table + "_nn");
    EXPECT_EQ(cell_i64(r.rows[0], 0, "count"), 0);
    f.query(conn, "DROP TABLE " + table + "_nn");
    // A wrong number of values is refused, and the connection goes on working.
    EXPECT_THROW(run_batch(pool, insert, {{std::string("1")}}), Error);
    // Run on the same pool after both refusals, so a connection left inside a failed transaction
    // would show up here.
    EXPECT_EQ(run_batch(pool, insert, numbered_rows(3)), 3u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueryRunner, ::testing::ValuesIn(test::all_kinds()),
                         [](const auto& info) { return test::kind_name(info.param); });

}  // namespace
}  // namespace tavrino
