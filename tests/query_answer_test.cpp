// execute_query's answer written while the rows are read is the QueryResult record's JSON,
// byte for byte, for every shape of run.
#include <gtest/gtest.h>

#include <regex>

#include "core/query_engine/query_engine.hpp"
#include "query_fixture.hpp"

namespace tavrino {
namespace {

// Runs each SQL text twice against one small table, first through execute_query and to_json, then
// through execute_query_json, and compares the two strings. Both forms must meet the same data, so
// a row that a text inserts is deleted again after each of them. The measured time may differ
// between two runs, so without_time puts 0 in place of its digits on both sides before they are
// compared.
std::string without_time(const std::string& json) {
    static const std::regex time("\"execution_time_ms\":[0-9]+");
    return std::regex_replace(json, time, "\"execution_time_ms\":0");
}

class QueryAnswer : public ::testing::TestWithParam<DatabaseType> {};

TEST_P(QueryAnswer, WrittenWhileReadEqualsTheRecord) {
    TAVRINO_REQUIRE_KIND(GetParam());
    test::QueryFixture f;
    const std::string conn = f.add(GetParam());
    const Uuid id = Uuid::parse(conn);
    const std::string t = test::unique_table("ans");
    f.must(conn, "CREATE TABLE " + t + " (id INTEGER, v VARCHAR(20))");
    // The NULL and the double quote inside the third value make the two writers agree on null and
    // on string escaping, not just on plain text.
    f.must(conn, "INSERT INTO " + t + " VALUES (1, 'a'), (2, NULL), (3, 'c\"q')");
    struct Run {
        std::string sql;
        std::optional<std::uint32_t> page, page_size;
    };
    // Pages count from 0: page 1 of size 2 skips ids 1 and 2 and answers id 3 alone. The UPDATE
    // matches no row, so running it twice leaves the data as it was.
    const std::vector<Run> runs = {
        {"SELECT id, v FROM " + t + " ORDER BY id", {}, {}},
        {"SELECT id, v FROM " + t + " ORDER BY id", 1, 2},
        {"SELECT id, v FROM " + t + " ORDER BY id", 0, std::nullopt},
        {"SELECT id FROM " + t + " WHERE id < 0", {}, {}},
        {"SELECT id FROM " + t + " WHERE id < 0", 0, 10},
        {"UPDATE " + t + " SET v = 'u' WHERE id = 9", {}, {}},
        {"INSERT INTO " + t + " VALUES (4, 'd'); SELECT v, id FROM " + t + " ORDER BY id", {}, {}},
        {"SELECT 1 AS a WHERE 1 = 0; SELECT 2 AS b", {}, {}},
    };
    const auto& cm = *f.h.state->connection_manager;
    for (const auto& r : runs) {
        SCOPED_TRACE(r.sql);
        std::string record = to_json(QueryEngine::execute_query(cm, id, r.sql, r.page, r.page_size));
        // The insert ran twice by now: run the written form on the same data again.
        if (r.sql.rfind("INSERT", 0) == 0) f.must(conn, "DELETE FROM " + t + " WHERE id = 4");
        std::string written = QueryEngine::execute_query_json(cm, id, r.sql, r.page, r.page_size);
        if (r.sql.rfind("INSERT", 0) == 0) f.must(conn, "DELETE FROM " + t + " WHERE id = 4");
        EXPECT_EQ(without_time(written), without_time(record));
    }
    // A failing statement must leave the written form as an exception too, not as a partly written
    // answer.
    EXPECT_THROW(QueryEngine::execute_query_json(cm, id, "SELECT * FROM " + t + "_missing", {}, {}), Error);
    f.must(conn, "DROP TABLE " + t);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueryAnswer, ::testing::ValuesIn(test::all_kinds()),
                         [](const auto& info) { return test::kind_name(info.param); });

}  // namespace
}  // namespace tavrino
