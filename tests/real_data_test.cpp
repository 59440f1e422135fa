// Answers on real data, on every kind: sorted pages and their counts, columns that repeat a
// name, non-finite floats, pattern filters on columns that are not texts, tables in another
// PostgreSQL schema.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "catalog_db_fixture.hpp"

namespace tavrino::test {
namespace {

using nlohmann::json;

// Runs the same checks against real tables on each database kind, taking the kind from the test
// parameter. Each test fills its tables through the administrative connection first, then connects
// and sends named commands with JSON arguments, comparing rows, counts and column names with
// values worked out from the way the data was generated. Streaming is the exception to plain call
// and answer: its rows arrive as events, so that test waits for the completion event before
// reading them. Where a kind cannot store a value or has no schemas, the test branches on the
// kind.
class RealData : public EveryKind {};

// id 1..30; h a unique text whose order is not the id's; g one of three groups.
void make_sorted(TestDb& db) {
    db.admin("CREATE TABLE srt (id INTEGER PRIMARY KEY, h VARCHAR(20), g INTEGER)");
    std::string sql = "INSERT INTO srt VALUES ";
    for (int i = 1; i <= 30; ++i) {
        if (i > 1) sql += ",";
        // 17 shares no factor with 31, so i = 1..30 gives thirty different remainders, 1 to 30,
        // and no two rows share h. Adding 100 keeps them at three digits, so text order equals
        // number order. Row 1 gets k117, row 2 gets k103, and row 20 gets k130, which comes first
        // in descending order. Each g holds ten rows.
        sql += "(" + std::to_string(i) + ", 'k" + std::to_string((i * 17) % 31 + 100) + "', " + std::to_string(i % 3) +
               ")";
    }
    db.admin(sql);
}

// Reads the id by position, so the query must select it as its first column.
std::vector<std::int64_t> ids_of(const json& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r[0].get<std::int64_t>());
    return out;
}

// Page p of size 5 equals the same query with LIMIT 5 OFFSET 5p, as the database runs it.
TEST_P(RealData, SortedPagesEqualTheQueryWithLimitAndOffset) {
    TestDb db(GetParam());
    make_sorted(db);
    db.connect();
    // Paging is comparable with LIMIT and OFFSET only if the order is total. The second order has
    // ties in g, which the unique h breaks; with g alone the database could place equal rows on
    // different pages in the two runs.
    for (const std::string order : {"ORDER BY h DESC", "ORDER BY g, h DESC"}) {
        const std::string q = "SELECT id, h FROM srt " + order;
        for (int p = 0; p < 4; ++p) {
            SCOPED_TRACE(order + " page " + std::to_string(p));
            json page = db.ok("execute_query", {{"sql", q}, {"page", p}, {"pageSize", 5}});
            json direct = db.ok("execute_query", {{"sql", q + " LIMIT 5 OFFSET " + std::to_string(p * 5)}});
            EXPECT_EQ(page["rows"], direct["rows"]);
            EXPECT_EQ(page["rows"].size(), 5u);
            // The count is that of the whole result, not of the page, so it stays 30 while the
            // rows number five.
            EXPECT_EQ(page["total_count"], 30);
            // Also shows that paging adds no helper column to the answer.
            EXPECT_EQ(page["columns"], json({"id", "h"}));
        }
    }
    // The pages together are the whole sorted result, each row once.
    json whole = db.ok("execute_query", {{"sql", "SELECT id, h FROM srt ORDER BY h DESC"}});
    std::vector<std::int64_t> paged;
    for (int p = 0; p < 6; ++p) {
        // The text ends in a line comment. Anything appended to it on the same line, such as a
        // LIMIT or a closing bracket, would become part of the comment.
        auto ids = ids_of(db.ok("execute_query", {{"sql", "SELECT id, h FROM srt ORDER BY h DESC -- newest"},
                                                  {"page", p},
                                                  {"pageSize", 5}})["rows"]);
        paged.insert(paged.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(paged, ids_of(whole["rows"]));
    // A query with a limit of its own keeps it (and its order) inside the page.
    json limited = db.ok("execute_query",
                         {{"sql", "SELECT id FROM srt ORDER BY h DESC LIMIT 7"}, {"page", 1}, {"pageSize", 5}});
    const std::vector<std::int64_t> all = ids_of(whole["rows"]);
    // Page 1 of size 5 starts at offset 5, but the query's own limit ends the result after seven
    // rows, so the rows at positions 5 and 6 remain. The total is 7, not 30.
    EXPECT_EQ(ids_of(limited["rows"]), std::vector<std::int64_t>(all.begin() + 5, all.begin() + 7));
    EXPECT_EQ(limited["total_count"], 7);
}

// Both selected columns are called id. MySQL refuses a derived table with two columns of the same
// name, so paging cannot simply wrap this text there, and the answer must still show both names
// unchanged.
TEST_P(RealData, JoinWhoseTablesShareAColumnNamePages) {
    TestDb db(GetParam());
    db.admin("CREATE TABLE cust (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    db.admin("CREATE TABLE ord (id INTEGER PRIMARY KEY, cust_id INTEGER)");
    db.admin("INSERT INTO cust VALUES (1, 'a'), (2, 'b')");
    std::string ins = "INSERT INTO ord VALUES ";
    // Orders get ids 101 to 112; odd i belongs to customer 1, even i to customer 2.
    for (int i = 1; i <= 12; ++i) ins += (i > 1 ? "," : "") + std::string("(") + std::to_string(100 + i) + ", " + (i % 2 ? "1" : "2") + ")";
    db.admin(ins);
    db.connect();
    const std::string q = "SELECT c.id, o.id FROM cust c JOIN ord o ON o.cust_id = c.id ORDER BY o.id";
    json page = db.ok("execute_query", {{"sql", q}, {"page", 2}, {"pageSize", 5}});
    EXPECT_EQ(page["columns"], json({"id", "id"}));
    EXPECT_EQ(page["total_count"], 12);
    // Page 2 of size 5 skips ten rows, leaving orders 111 (i = 11, customer 1) and 112 (i = 12,
    // customer 2).
    EXPECT_EQ(page["rows"], json({{1, 111}, {2, 112}}));
}

// NaN and the infinities are values: their texts, in whole results, streamed batches and pages.
TEST_P(RealData, NonFiniteFloatsComeBackAsTheirTexts) {
    TestDb db(GetParam());
    json expected;
    switch (db.kind()) {
        case Kind::Postgres:
            db.admin("CREATE TABLE nf (id INTEGER PRIMARY KEY, r REAL, d DOUBLE PRECISION);"
                     "INSERT INTO nf VALUES (1, 'NaN', 'NaN'), (2, 'Infinity', 'Infinity'), (3, '-Infinity', '-Infinity')");
            expected = {{1, "NaN", "NaN"}, {2, "Infinity", "Infinity"}, {3, "-Infinity", "-Infinity"}};
            break;
        case Kind::Sqlite:
            // SQLite stores a NaN as NULL, so just the infinities are tested; 1e400 is beyond a
            // double's range and overflows to one.
            db.admin("CREATE TABLE nf (id INTEGER PRIMARY KEY, r REAL, d REAL);"
                     "INSERT INTO nf VALUES (1, 1e400, -1e400)");
            expected = {{1, "Infinity", "-Infinity"}};
            break;
        case Kind::MySql: GTEST_SKIP() << "MariaDB stores no NaN or infinite floats";
    }
    db.connect();
    EXPECT_EQ(db.ok("execute_query", {{"sql", "SELECT id, r, d FROM nf ORDER BY id"}})["rows"], expected);
    EXPECT_EQ(db.ok("get_table_data", {{"tableName", "nf"}, {"limit", 10}, {"offset", 0}, {"sortColumn", "id"}})["rows"],
              expected);
    const std::string qid = Uuid::random_v4().to_string();
    db.ok("execute_query_streaming", {{"queryId", qid}, {"sql", "SELECT id, r, d FROM nf ORDER BY id"}});
    // The rows come as events apart from the command's answer. Waiting for the completion event
    // with this query id makes sure the batches can be read afterwards.
    ASSERT_TRUE(db.h.sink->wait_for([&](const auto& all) {
        for (const auto& e : all) {
            if (e.name == "query-complete" && e.value()["query_id"] == qid) return true;
        }
        return false;
    }));
    for (const auto& e : db.h.sink->events()) {
        if (e.name == "query-batch" && e.value()["query_id"] == qid) {
            // Compares a batch with the full expected set, which relies on these few rows arriving
            // in one batch.
            EXPECT_EQ(e.value()["rows"], expected);
        }
    }
}

// The value is passed as text whatever the column's type, so a filter on an integer column sends
// "99", not 99.
json filter(const std::string& column, const std::string& op, const std::string& value) {
    return {{"id", "f"}, {"column", column}, {"operator", op}, {"value", value}, {"enabled", true}};
}

// Pattern filters on an integer and a date column: the same counts on every kind.
TEST_P(RealData, PatternFiltersOnColumnsThatAreNotTexts) {
    TestDb db(GetParam());
    db.admin("CREATE TABLE nums (n INTEGER PRIMARY KEY, d DATE)");
    std::string ins;
    for (int n = 1; n <= 1000; ++n) {
        // Starts a new INSERT at n = 1, 251, 501 and 751, so a statement holds 250 rows; other
        // rows continue the current one after a comma.
        if (n % 250 == 1) ins += std::string(ins.empty() ? "" : ";") + "INSERT INTO nums VALUES ";
        else ins += ",";
        // Days stay within 1 to 28, valid in any month. The month is a single digit from 1 to 9,
        // which is why the zero before it is fixed text. For n = 2 the date is 2024-03-03.
        const int day = (n % 28) + 1;
        ins += "(" + std::to_string(n) + ", '2024-0" + std::to_string(n % 9 + 1) + "-" + (day < 10 ? "0" : "") +
               std::to_string(day) + "')";
    }
    db.admin(ins);
    db.connect();
    auto count = [&](const json& f) { return db.ok("get_table_count", {{"tableName", "nums"}, {"filters", json::array({f})}}); };
    // Ten numbers end in 99 (99, 199, ..., 999) and ten lie in 990..999; 999 is in both, so 19
    // contain it. Starting with 99 are 99 itself and 990..999, which makes 11.
    EXPECT_EQ(count(filter("n", "Contains", "99")), 19);
    EXPECT_EQ(count(filter("n", "Starts With", "99")), 11);
    EXPECT_EQ(count(filter("n", "Ends With", "99")), 10);
    // A value without wildcards is matched anywhere in the text, so LIKE and ILIKE count the same
    // 19 as Contains; an exact match would find one.
    EXPECT_EQ(count(filter("n", "LIKE", "99")), 19);
    EXPECT_EQ(count(filter("n", "ILIKE", "99")), 19);
    // Months 1..9 by n % 9: "-03-" is every n with n % 9 == 2.
    EXPECT_EQ(count(filter("d", "Contains", "-03-")), 111);
    EXPECT_EQ(count(filter("d", "Starts With", "2024-03")), 111);
    json page = db.ok("get_table_data", {{"tableName", "nums"}, {"limit", 3}, {"offset", 0}, {"sortColumn", "n"},
                                         {"filters", json::array({filter("n", "Contains", "99")})}});
    EXPECT_EQ(page["rows"][0][0], 99);
    EXPECT_EQ(page["rows"][1][0], 199);
}

// On PostgreSQL a schema names the table there; MySQL and SQLite accept and ignore it.
TEST_P(RealData, TableCommandsReadTheGivenSchema) {
    TestDb db(GetParam());
    db.admin("CREATE TABLE shared (id INTEGER PRIMARY KEY, pub VARCHAR(10))");
    db.admin("INSERT INTO shared VALUES (1, 'p')");
    if (db.kind() == Kind::Postgres) {
        // The two tables named shared differ in rows (three against one), columns (three against
        // two) and comment, so reading the wrong schema cannot pass unnoticed.
        db.admin("CREATE SCHEMA audit;"
                 "CREATE TABLE audit.shared (id INTEGER PRIMARY KEY, at TEXT, extra INTEGER);"
                 "CREATE INDEX shared_at ON audit.shared (at);"
                 "INSERT INTO audit.shared VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 3);"
                 "CREATE TABLE audit.only_here (x INTEGER);"
                 "INSERT INTO audit.only_here VALUES (42);"
                 "COMMENT ON TABLE audit.shared IS 'audit copy'");
    }
    db.connect();
    auto args = [](const char* table, std::optional<std::string> schema) {
        json a = {{"tableName", table}};
        // Without a schema the key is left out altogether, rather than sent as null.
        if (schema) a["schema"] = *schema;
        return a;
    };
    auto page = [&](const char* table, std::optional<std::string> schema) {
        json a = args(table, schema);
        a["limit"] = 10;
        a["offset"] = 0;
        // The table only_here has no id column and must be sorted by x. Wrapping the pointer in a
        // std::string compares the characters, not the addresses.
        a["sortColumn"] = db.kind() == Kind::Postgres && std::string(table) == "only_here" ? "x" : "id";
        return db.ok("get_table_data", a);
    };
    if (db.kind() == Kind::Postgres) {
        EXPECT_EQ(page("shared", "audit")["rows"], json({{1, "a", 1}, {2, "b", 2}, {3, "c", 3}}));
        EXPECT_EQ(db.ok("get_table_count", args("shared", "audit")), 3);
        EXPECT_EQ(page("only_here", "audit")["rows"], json({{42}}));
        EXPECT_EQ(db.ok("get_table_count", args("only_here", "audit")), 1);
        json st = db.ok("get_table_structure", args("shared", "audit"));
        ASSERT_EQ(st["columns"].size(), 3u);
        EXPECT_EQ(st["columns"][1]["name"], "at");
        EXPECT_EQ(st["columns"][0]["is_primary_key"], true);
        std::vector<std::string> idx;
        for (const auto& i : st["indexes"]) idx.push_back(i["name"]);
        // The primary key has an index of its own in PostgreSQL, so the list is searched by name
        // instead of by position.
        EXPECT_NE(std::find(idx.begin(), idx.end(), "shared_at"), idx.end());
        EXPECT_EQ(db.ok("get_table_metadata", args("shared", "audit"))["comment"], "audit copy");
        EXPECT_EQ(db.ok("get_table_structure", args("only_here", "audit"))["columns"].size(), 1u);
        EXPECT_TRUE(db.ok("get_table_metadata", args("only_here", "audit"))["total_size"].is_string());
        // Without a schema: public's table, as before; the other schema's table is not found.
        EXPECT_FALSE(db.call("get_table_data", {{"tableName", "only_here"}, {"limit", 1}, {"offset", 0}}).ok);
        // The structure command succeeds with no columns for a table it does not find, whereas
        // reading its data is refused.
        EXPECT_TRUE(db.ok("get_table_structure", args("only_here", std::nullopt))["columns"].empty());
    }
    // Without a schema, and with one on the kinds that ignore it: the connection's own table.
    std::vector<std::optional<std::string>> schemas = {std::nullopt};
    if (db.kind() != Kind::Postgres) schemas.push_back("audit");
    for (const auto& schema : schemas) {
        EXPECT_EQ(page("shared", schema)["rows"], json({{1, "p"}}));
        EXPECT_EQ(db.ok("get_table_count", args("shared", schema)), 1);
        EXPECT_EQ(db.ok("get_table_structure", args("shared", schema))["columns"].size(), 2u);
        EXPECT_TRUE(db.call("get_table_metadata", args("shared", schema)).ok);
    }
    if (db.kind() == Kind::Postgres) {
        // The other schema's comment must not show up on the table of the same name in public.
        EXPECT_EQ(db.ok("get_table_metadata", args("shared", std::nullopt))["comment"], nullptr);
    }
}

// The TEST_P bodies run only through this instantiation, once for each kind listed.
INSTANTIATE_TEST_SUITE_P(All, RealData, ::testing::Values(Kind::Postgres, Kind::MySql, Kind::Sqlite), param_name);

}  // namespace
}  // namespace tavrino::test
