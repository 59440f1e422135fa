// Filtered, sorted pages of a table and their counts, against each kind.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog_db_fixture.hpp"

namespace tavrino::test {
namespace {

using nlohmann::json;

// Builds one filter in the shape the commands take. The value is text even for a numeric column,
// and filters in the same list share the id "f", so the tests tell them apart by position and
// content only. Passing false for enabled keeps the filter in the list but asks for it to be
// ignored.
json filter(const std::string& column, const std::string& op, const std::string& value, bool enabled = true) {
    return {{"id", "f"}, {"column", column}, {"operator", op}, {"value", value}, {"enabled", enabled}};
}

// n INTEGER 1..250, grp 'even'/'odd', label 'Row n' with an 'x' in every tenth row's label.
void make_rows(TestDb& db) {
    // The column order matters: the tests read n as cell 0 of a row and compare the column names
    // in this order.
    db.admin("CREATE TABLE pages (n INTEGER PRIMARY KEY, grp VARCHAR(10), label VARCHAR(40), note VARCHAR(40))");
    // One statement inserts all 250 rows, so the table is filled in a single round trip.
    std::string sql = "INSERT INTO pages (n, grp, label, note) VALUES ";
    for (int n = 1; n <= 250; ++n) {
        if (n > 1) sql += ",";
        // Row 7 becomes (7, 'odd', 'Row 7', 'note') and row 50 becomes (50, 'even', 'Row 50 x',
        // NULL). This fixes the totals that the tests expect: 125 rows in each group, 25 labels
        // ending in " x" and 5 NULL notes. Changing the row count or either modulus changes those
        // numbers.
        sql += "(" + std::to_string(n) + ", '" + (n % 2 ? "odd" : "even") + "', 'Row " + std::to_string(n) +
               (n % 10 == 0 ? " x" : "") + "', " + (n % 50 == 0 ? "NULL" : "'note'") + ")";
    }
    db.admin(sql);
}

// The test parameter is the database kind. The instantiation at the end of the file runs each
// TEST_P once for PostgreSQL, MySQL and SQLite.
class TablePages : public EveryKind {};

TEST_P(TablePages, PagesOfAFilteredSortedTableAndTheirCount) {
    TestDb db(GetParam());
    make_rows(db);
    db.connect();
    // A filter every row passes (and a disabled one no row would): 100 / 100 / 50 rows, in
    // descending order across the pages.
    json all = json::array({filter("n", ">", "0"), filter("n", "<", "0", false)});
    // If the disabled n < 0 filter were applied, the two conditions would contradict each other
    // and the count would be 0.
    EXPECT_EQ(db.ok("get_table_count", {{"tableName", "pages"}, {"filters", all}}), 250);
    std::vector<std::int64_t> seen;
    // With a limit of 100 and descending order, the offsets give 250..151, 150..51 and 50..1.
    for (std::uint32_t offset : {0u, 100u, 200u}) {
        json r = db.ok("get_table_data", {{"tableName", "pages"}, {"limit", 100}, {"offset", offset},
                                          {"filters", all}, {"sortColumn", "n"}, {"sortDirection", "DESC"}});
        ASSERT_TRUE(r.is_object());
        EXPECT_EQ(r["columns"], json::array({"n", "grp", "label", "note"}));
        EXPECT_EQ(r["rows"].size(), offset == 200 ? 50u : 100u);
        // The page does not carry a total; that comes from get_table_count. Indexing a mutable
        // json object yields null for a missing key, so these three checks accept a field that is
        // null as well as one that is absent.
        EXPECT_EQ(r["total_count"], nullptr);
        EXPECT_EQ(r["page"], nullptr);
        EXPECT_EQ(r["page_size"], nullptr);
        for (const auto& row : r["rows"]) seen.push_back(row[0].get<std::int64_t>());
    }
    // The size is asserted first, then each position is checked: index 0 must be 250 and index 249
    // must be 1. A row skipped or repeated at a page edge would shift every later value, so this
    // covers the joins between the pages as well as the sorting.
    ASSERT_EQ(seen.size(), 250u);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 250 - static_cast<std::int64_t>(i));

    // With a filter: even rows only (125), pages of 50, ascending.
    json filters = json::array({filter("grp", "=", "even"), filter("grp", "=", "odd", false)});
    std::size_t total = 0;
    std::int64_t last = 0;
    // The 125 even rows fill two pages of 50 and leave 25 for the last one.
    for (std::uint32_t offset : {0u, 50u, 100u}) {
        json r = db.ok("get_table_data", {{"tableName", "pages"}, {"limit", 50}, {"offset", offset},
                                          {"filters", filters}, {"sortColumn", "n"}, {"sortDirection", "ASC"}});
        EXPECT_EQ(r["rows"].size(), offset == 100 ? 25u : 50u);
        for (const auto& row : r["rows"]) {
            std::int64_t n = row[0].get<std::int64_t>();
            EXPECT_EQ(n % 2, 0);
            // The last value is carried from one page to the next, so the strict comparison also
            // catches a row repeated across a page edge. Together with the parity check and the
            // total of 125, it shows that each even n from 2 to 250 arrives exactly once.
            EXPECT_GT(n, last);
            last = n;
            ++total;
        }
    }
    EXPECT_EQ(total, 125u);
    EXPECT_EQ(db.ok("get_table_count", {{"tableName", "pages"}, {"filters", filters}}), 125);
    // Leaving the filters out and sending null for them must both count the whole table.
    EXPECT_EQ(db.ok("get_table_count", {{"tableName", "pages"}}), 250);
    EXPECT_EQ(db.ok("get_table_count", {{"tableName", "pages"}, {"filters", nullptr}}), 250);
}

// Each case runs the same filters through the count and through the page. A difference in how the
// two commands turn an operator into SQL shows up as one of the two numbers being wrong.
TEST_P(TablePages, CountPerOperatorAgreesWithThePage) {
    TestDb db(GetParam());
    make_rows(db);
    db.connect();
    struct Case {
        json filters;
        int expected;
    };
    // The less obvious totals come from the digits of n. LIKE "5" matches anywhere in the label:
    // 25 numbers end in 5, 21 have 5 as the tens digit, and 55 and 155 are in both groups, so 25 +
    // 21 - 2 = 44. "Row 24" starts the labels of 24 and 240..249, which is 11. "OW 1" finds 1,
    // 10..19 and 100..199, which is 111. The IN list holds 999, which no row has, and the NULL
    // operators ignore their value.
    const Case cases[] = {
        {json::array({filter("n", ">", "200")}), 50},
        {json::array({filter("n", ">=", "200")}), 51},
        {json::array({filter("n", "<", "11")}), 10},
        {json::array({filter("n", "<=", "11")}), 11},
        {json::array({filter("n", "!=", "1")}), 249},
        {json::array({filter("label", "Contains", " x")}), 25},
        {json::array({filter("label", "LIKE", "5")}), 44},  // every n holding the digit 5
        {json::array({filter("label", "Starts With", "Row 24")}), 11},
        {json::array({filter("label", "Ends With", "0 x")}), 25},
        // Case-insensitive and anywhere: "OW 1" matches "Row 1", "Row 10 x", "Row 100 x" ...
        {json::array({filter("label", "ILIKE", "OW 1")}), 111},
        {json::array({filter("n", "IN", "1, 2,3,999")}), 3},
        {json::array({filter("note", "IS NULL", "anything")}), 5},
        {json::array({filter("note", "IS NOT NULL", "")}), 245},
        {json::array({filter("grp", "=", "odd"), filter("n", "<=", "10")}), 5},
        {json::array({filter("grp", "like", "odd")}), 125},  // exact operator names only: an equality
    };
    for (const auto& c : cases) {
        // The cases have no names, so the filter text identifies the one that failed.
        SCOPED_TRACE(c.filters.dump());
        EXPECT_EQ(db.ok("get_table_count", {{"tableName", "pages"}, {"filters", c.filters}}), c.expected);
        // The limit of 1000 is above the 250 rows of the table, so the page is never cut and its
        // size can be compared directly with the count.
        json page = db.ok("get_table_data", {{"tableName", "pages"}, {"limit", 1000}, {"offset", 0}, {"filters", c.filters}});
        EXPECT_EQ(page["rows"].size(), static_cast<std::size_t>(c.expected));
    }
}

TEST_P(TablePages, SortDirectionWordsAndEmptyPage) {
    TestDb db(GetParam());
    make_rows(db);
    db.connect();
    // Fetches one row sorted by n, which is enough to tell the direction: 250 means descending and
    // 1 means ascending.
    auto first = [&](json dir) {
        json args = {{"tableName", "pages"}, {"limit", 1}, {"offset", 0}, {"sortColumn", "n"}};
        // A null argument leaves the key out of the request instead of sending a null direction.
        if (!dir.is_null()) args["sortDirection"] = dir;
        json r = db.ok("get_table_data", args);
        return r["rows"].at(0).at(0).get<std::int64_t>();
    };
    // Only the exact word "DESC" turns the order round. Other spellings, and no direction at all,
    // sort ascending.
    EXPECT_EQ(first("DESC"), 250);
    EXPECT_EQ(first("desc"), 1);
    EXPECT_EQ(first("Desc"), 1);
    EXPECT_EQ(first("ASC"), 1);
    EXPECT_EQ(first(nullptr), 1);

    // A page without rows must still name its columns, and its rows must be an empty array, not
    // null. This holds both for a limit of 0 and for a filter that matches nothing.
    json empty = db.ok("get_table_data", {{"tableName", "pages"}, {"limit", 0}, {"offset", 0}});
    EXPECT_EQ(empty["columns"], json::array({"n", "grp", "label", "note"}));
    EXPECT_EQ(empty["rows"], json::array());
    json none = db.ok("get_table_data",
                      {{"tableName", "pages"}, {"limit", 10}, {"offset", 0}, {"filters", {filter("n", "=", "-1")}}});
    EXPECT_EQ(none["columns"], json::array({"n", "grp", "label", "note"}));
    EXPECT_EQ(none["rows"], json::array());
}

TEST_P(TablePages, QuotesAndBackslashesInValuesMatchExactly) {
    TestDb db(GetParam());
    db.admin("CREATE TABLE vals (id INTEGER PRIMARY KEY, v VARCHAR(40))");
    // Inserted with each kind's own literal syntax for a backslash.
    const std::string bs = db.kind() == Kind::MySql ? "\\\\" : "\\";
    // A doubled quote stands for one quote, so the stored values are it's, a\b, c:\, plain and
    // o'k). The third ends in a backslash, which would swallow the closing quote of a literal
    // wherever backslashes escape. The last has a parenthesis, which could end an IN list early if
    // the value were not kept inside its literal.
    db.admin("INSERT INTO vals VALUES (1, 'it''s'), (2, 'a" + bs + "b'), (3, 'c:" + bs + "'), (4, 'plain'), (5, 'o''k)')");
    db.connect();
    struct Case {
        const char* op;
        const char* value;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {"=", "it's", {1}},
        {"=", "a\\b", {2}},
        {"=", "c:\\", {3}},
        {"IN", "it's, o'k), plain", {1, 4, 5}},
        {"IN", "c:\\,a\\b", {2, 3}},
        {"Starts With", "it'", {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.value);
        json r = db.ok("get_table_data", {{"tableName", "vals"}, {"limit", 10}, {"offset", 0},
                                          {"filters", {filter("v", c.op, c.value)}}, {"sortColumn", "id"}});
        std::vector<int> ids;
        for (const auto& row : r["rows"]) ids.push_back(row[0].get<int>());
        // The page is sorted by id with the default ascending direction, so the expected ids must
        // be listed in rising order.
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_P(TablePages, InjectionThroughAFilterValueFindsNothingAndChangesNothing) {
    TestDb db(GetParam());
    // This table is never queried through the filters. Its single row is the witness that is
    // counted at the end of the test.
    db.admin("CREATE TABLE victim (id INTEGER); INSERT INTO victim VALUES (1);");
    db.admin("CREATE TABLE target (id INTEGER, v VARCHAR(40)); INSERT INTO target VALUES (1, 'x');");
    if (db.kind() == Kind::Postgres) {
        // Backslashes in plain literals are escapes here.
        db.admin_root("ALTER DATABASE " + db.name() + " SET standard_conforming_strings = off");
    }
    db.connect();
    // Makes sure that the connection under test really runs with the setting. Without it the
    // backslash in the value would be an ordinary character and the PostgreSQL run would not
    // exercise the escape at all.
    if (db.kind() == Kind::Postgres) {
        json q = db.ok("execute_query", {{"sql", "SHOW standard_conforming_strings"}});
        ASSERT_EQ(q["rows"][0][0], "off") << q.dump();
    }
    // The value starts with a backslash and a quote. Where backslashes escape, doubling only the
    // quote gives \'' : the backslash takes the first quote, the second ends the literal, and DROP
    // TABLE would run as SQL. It has no comma, so the IN operator sees it as one item.
    const std::string evil = "\\'; DROP TABLE victim; --";
    for (const char* op : {"=", "Contains", "ILIKE", "IN", "Starts With", "Ends With"}) {
        SCOPED_TRACE(op);
        json filters = json::array({filter("v", op, evil)});
        json r = db.ok("get_table_data", {{"tableName", "target"}, {"limit", 10}, {"offset", 0}, {"filters", filters}});
        EXPECT_EQ(r["rows"], json::array()) << r.dump();
        EXPECT_EQ(db.ok("get_table_count", {{"tableName", "target"}, {"filters", filters}}), 0);
        // The value also names a column and the sort column: still one quoted identifier. (SQLite
        // reads a double-quoted name that is no column as a text, which matches nothing.)
        Answer a = db.call("get_table_count", {{"tableName", "target"}, {"filters", {filter(evil, op, "1")}}});
        // The kinds differ here: SQLite answers a count of 0, while PostgreSQL and MySQL must
        // report the unknown column as an error.
        if (db.kind() == Kind::Sqlite) {
            EXPECT_EQ(a.payload, "0");
        } else {
            EXPECT_FALSE(a.ok);
        }
        // The answer is ignored on purpose, because only the effect on the database matters here,
        // and the count after the loop shows that.
        db.call("get_table_data", {{"tableName", evil}, {"limit", 1}, {"offset", 0}, {"sortColumn", evil}});
    }
    // Fails if any of the statements above dropped or emptied the table.
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM victim"), "1");
}

TEST_P(TablePages, DatabaseErrorsAreAnswered) {
    TestDb db(GetParam());
    db.admin("CREATE TABLE e (id INTEGER)");
    db.connect();
    Answer a = db.call("get_table_data", {{"tableName", "no_such_table"}, {"limit", 1}, {"offset", 0}});
    EXPECT_FALSE(a.ok);
    // The database's message has to reach the caller with the offending name in it, not just a
    // general failure.
    EXPECT_NE(a.payload.find("no_such_table"), std::string::npos) << a.payload;
    Answer b = db.call("get_table_count", {{"tableName", "e"}, {"filters", {filter("nope", "=", "1")}}});
    if (db.kind() != Kind::Sqlite) {  // SQLite takes "nope" for a text there
        EXPECT_FALSE(b.ok);
        EXPECT_NE(b.payload.find("nope"), std::string::npos) << b.payload;
    }
    // The disabled filter compares an INTEGER column with 'x', which PostgreSQL refuses as invalid
    // input. A successful answer shows that the filter was left out of the statement.
    Answer s = db.call("get_table_data", {{"tableName", "e"}, {"limit", 1}, {"offset", 0}, {"sortColumn", "id"},
                                          {"sortDirection", "DESC"}, {"filters", {filter("id", "=", "x", false)}}});
    EXPECT_TRUE(s.ok) << s.payload;
    // A fresh random id matches no open connection, and the table does exist, so the id is the
    // only thing that can be refused.
    Answer c = db.h.call_args("get_table_count", {{"connectionId", Uuid::random_v4().to_string()}, {"tableName", "e"}});
    EXPECT_EQ(c.payload, "Connection not found");
    Answer d = db.h.call_args("get_table_data", {{"connectionId", Uuid::random_v4().to_string()}, {"tableName", "e"},
                                                 {"limit", 1}, {"offset", 0}});
    EXPECT_EQ(d.payload, "Connection not found");
}

// A page holds the same cells as the query the user would type for it.
TEST_P(TablePages, PageCellsEqualThoseOfTheSameQuery) {
    TestDb db(GetParam());
    switch (db.kind()) {
        case Kind::Postgres:
            // The first row has a value in every column but txt, and the second is mostly NULL
            // with NaN and Infinity added, which JSON numbers cannot express. The first id is the
            // largest int8, far above 2^53, so it would be rounded if it passed through a double.
            db.admin(
                "CREATE TABLE typed (id int8 PRIMARY KEY, n numeric(10,2), f4 float4, f8 float8, ts timestamptz, "
                "t timestamp, d date, b bytea, j jsonb, u uuid, ok boolean, iv interval, arr int4[], txt text);"
                "INSERT INTO typed VALUES (9223372036854775807, 12.50, 0.1, 0.1, '2024-03-01 14:30:05.25+02', "
                "'2024-03-01 12:30:05.123456', '2024-03-01', '\\x0aff', '{\"a\": 1}', "
                "'6f9619ff-8b86-d011-b42d-00c04fc964ff', true, '1 day', '{1,2}', NULL),"
                "(1, NULL, 'NaN', 'Infinity', NULL, NULL, NULL, NULL, NULL, NULL, false, NULL, NULL, 'x')");
            break;
        case Kind::MySql:
            // The first id is the largest unsigned 64-bit value, so a signed integer cannot hold
            // it. The TIMESTAMP column says NULL explicitly because under some server settings a
            // plain TIMESTAMP is NOT NULL, and the second row stores NULL there.
            db.admin(
                "CREATE TABLE typed (id BIGINT UNSIGNED PRIMARY KEY, n DECIMAL(10,2), f4 FLOAT, f8 DOUBLE, "
                "ts TIMESTAMP(3) NULL, t DATETIME(6), d DATE, tm TIME, b VARBINARY(4), j JSON, ok TINYINT(1), "
                "y YEAR, bits BIT(4), e ENUM('a','b'), txt TEXT);"
                "INSERT INTO typed VALUES (18446744073709551615, 12.50, 0.1, 0.1, '2024-03-01 12:30:05.250', "
                "'2024-03-01 12:30:05.123456', '2024-03-01', '12:30:05', X'0aff', '{\"a\": 1}', 1, 2024, b'0101', "
                "'b', NULL),"
                "(1, NULL, -1.5e10, 1e300, NULL, NULL, NULL, NULL, NULL, NULL, 0, NULL, NULL, NULL, 'x')");
            break;
        case Kind::Sqlite:
            // The last column has no declared type and holds the number 3 in one row and the text
            // 'x' in the other. SQLite types each value by itself, so the cell's type cannot be
            // taken from the column.
            db.admin(
                "CREATE TABLE typed (id INTEGER PRIMARY KEY, r REAL, t TEXT, b BLOB, n NUMERIC, anything);"
                "INSERT INTO typed VALUES (9223372036854775807, 0.1, 'h\xC3\xA9', X'0aff', 12.5, 3),"
                "(1, NULL, NULL, NULL, NULL, 'x')");
            break;
    }
    db.connect();
    json page = db.ok("get_table_data", {{"tableName", "typed"}, {"limit", 10}, {"offset", 0}, {"sortColumn", "id"}});
    // MySQL quotes identifiers with backticks by default, the other two with double quotes. The
    // explicit ORDER BY matches the page's sort column, so the rows can be compared position by
    // position.
    json query = db.ok("execute_query", {{"sql", db.kind() == Kind::MySql ? "SELECT * FROM `typed` ORDER BY `id`"
                                                                             : "SELECT * FROM \"typed\" ORDER BY \"id\""}});
    EXPECT_EQ(page["columns"], query["columns"]);
    EXPECT_EQ(page["rows"], query["rows"]);
    Answer raw = db.call("get_table_data", {{"tableName", "typed"}, {"limit", 10}, {"offset", 0}, {"sortColumn", "id"}});
    // 64-bit integers stay exact in the answer's own text.
    EXPECT_NE(raw.payload.find(db.kind() == Kind::MySql ? "18446744073709551615" : "9223372036854775807"),
              std::string::npos) << raw.payload;
}

// Without a sort column a page follows the primary key, every column of it in key order, so an
// updated row keeps its place (PostgreSQL writes it anew at the heap's end) and pages neither skip
// nor repeat a row. A table without a key keeps the order the database gives.
TEST_P(TablePages, UnsortedPagesFollowThePrimaryKey) {
    TestDb db(GetParam());
    const bool my = db.kind() == Kind::MySql;
    // The table's real name is key"ed. Inside double quotes the embedded quote has to be doubled,
    // inside backticks it stands as it is. The requests below send the bare name, so the quoting
    // there is left to the command.
    const std::string keyed = my ? "`key\"ed`" : "\"key\"\"ed\"";
    // Key (b, a), rows inserted in the reverse of its order.
    db.admin("CREATE TABLE " + keyed + " (a INTEGER NOT NULL, b INTEGER NOT NULL, v VARCHAR(20), PRIMARY KEY (b, a))");
    std::string rows;
    // Both loops count down, so the rows go in as (2,3), (1,3), (2,2), (1,2), (2,1), (1,1). A page
    // in plain insertion order would therefore be the exact reverse of the expected one.
    for (int b = 3; b >= 1; --b) {
        for (int a = 2; a >= 1; --a) {
            rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(a) + ", " + std::to_string(b) + ", 'v')";
        }
    }
    db.admin("INSERT INTO " + keyed + " (a, b, v) VALUES " + rows);
    db.admin("CREATE TABLE nokey (n INTEGER, v VARCHAR(20))");
    db.admin("INSERT INTO nokey VALUES (3, 'c'), (1, 'a'), (2, 'b')");
    db.connect();

    // The pairs are (a, b). The key starts with b, so b changes slowest even though a is the
    // table's first column.
    const json in_key_order = json::array({json::array({1, 1}), json::array({2, 1}), json::array({1, 2}),
                                           json::array({2, 2}), json::array({1, 3}), json::array({2, 3})});
    // Two pages of 4; the sort column absent, or null as the page sends it when unsorted.
    auto pages = [&](bool null_sort) {
        json seen = json::array();
        // Six rows with a limit of 4 give one page of 4 and one of 2, and the page edge falls
        // between two rows with the same b.
        for (std::uint32_t offset : {0u, 4u}) {
            json args = {{"tableName", "key\"ed"}, {"limit", 4}, {"offset", offset}};
            if (null_sort) args["sortColumn"] = nullptr;
            json r = db.ok("get_table_data", args);
            // The third cell is left out so that the same expected array still fits after v has
            // been updated.
            for (const auto& row : r["rows"]) seen.push_back(json::array({row[0], row[1]}));
        }
        return seen;
    };
    EXPECT_EQ(pages(false), in_key_order);
    EXPECT_EQ(pages(true), in_key_order);
    // The first row in key order, updated, is still the first.
    db.admin("UPDATE " + keyed + " SET v = 'changed' WHERE a = 1 AND b = 1");
    EXPECT_EQ(pages(false), in_key_order);
    // A sort column still decides alone.
    json sorted = db.ok("get_table_data", {{"tableName", "key\"ed"}, {"limit", 10}, {"offset", 0}, {"sortColumn", "v"},
                                           {"sortDirection", "DESC"}});
    // Stops the test before row 5 is read from a shorter page.
    ASSERT_EQ(sorted["rows"].size(), 6u);
    // 'v' sorts after 'changed', so in descending order the updated row comes last, although it is
    // first in key order.
    EXPECT_EQ(sorted["rows"][5][2], "changed");
    EXPECT_EQ(db.ok("get_table_count", {{"tableName", "key\"ed"}}), 6);

    json plain = db.ok("get_table_data", {{"tableName", "nokey"}, {"limit", 10}, {"offset", 0}});
    // Without a key the rows come back as they were inserted, not sorted by n.
    EXPECT_EQ(plain["rows"], json::parse(R"([[3, "c"], [1, "a"], [2, "b"]])"));
    // A name that is no table is still reported by the page's own statement.
    Answer missing = db.call("get_table_data", {{"tableName", "no_such_table"}, {"limit", 1}, {"offset", 0}});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.payload.find("no_such_table"), std::string::npos) << missing.payload;
}

// A PostgreSQL table of another schema is ordered by its own key, not by a namesake's.
TEST(TablePagesPostgres, UnsortedPagesOfASchemaFollowItsKey) {
    // This test has no kind parameter, so it checks for the server itself. The skip returns before
    // a TestDb is created.
    if (!TestDb::available(Kind::Postgres)) GTEST_SKIP() << "servers not running (run scripts/test.sh)";
    TestDb db(Kind::Postgres);
    // Both tables have the same name, columns and rows and differ only in the key column. Ordering
    // s.t by the key of the other table would give (1, 2), (2, 1), which is also the insertion
    // order, so only its own key puts (2, 1) first.
    db.admin("CREATE TABLE t (id INTEGER PRIMARY KEY, other INTEGER); INSERT INTO t VALUES (1, 2), (2, 1);"
             "CREATE SCHEMA s; CREATE TABLE s.t (id INTEGER, other INTEGER PRIMARY KEY);"
             "INSERT INTO s.t VALUES (1, 2), (2, 1);");
    db.connect();
    json mine = db.ok("get_table_data", {{"tableName", "t"}, {"schema", "s"}, {"limit", 10}, {"offset", 0}});
    EXPECT_EQ(mine["rows"], json::parse("[[2, 1], [1, 2]]"));
    // With no schema given, the name means the table created without one, which is ordered by id.
    json pub = db.ok("get_table_data", {{"tableName", "t"}, {"limit", 10}, {"offset", 0}});
    EXPECT_EQ(pub["rows"], json::parse("[[1, 2], [2, 1]]"));
}

INSTANTIATE_TEST_SUITE_P(All, TablePages, ::testing::Values(Kind::Postgres, Kind::MySql, Kind::Sqlite), param_name);

}  // namespace
}  // namespace tavrino::test
