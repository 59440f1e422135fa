// One row of many column types per kind through execute_query, checked value for value against
// the JSON text the command answers.
#include <gtest/gtest.h>

#include "query_fixture.hpp"

namespace tavrino {
namespace {

using nlohmann::json;
using test::QueryFixture;

// Inserts SQL literals of many column types, reads them back through the query command and
// compares the JSON text of each cell with a fixed expectation, so a change in how a type is
// rendered shows as a text difference. The per-kind tests pass a list of cells to one helper,
// which builds the statements, runs them on the given connection and unpacks row 0. The other
// tests send their own SQL: some search the raw payload, which a parser could disguise, and one
// changes the session's time zone and then looks at what the next run on that connection gets.
struct TypedCell {
    const char* column_type;  // the column definition
    const char* value;        // the SQL literal inserted
    const char* json;         // the cell as the answer's JSON text
};

// The answer's row 0 as the raw JSON text of each cell, read with a parser that keeps 64-bit
// integers exact (nlohmann keeps them as integers; doubles are re-dumped shortest).
std::vector<std::string> cells_of(const test::Answer& a) {
    // The local copy is not const, so indexing an empty "rows" array adds a null element instead
    // of failing. Looping over that null yields nothing, and the caller sees zero cells and stops
    // at its size check.
    json v = a.value();
    std::vector<std::string> out;
    for (const auto& c : v["rows"][0]) out.push_back(c.dump());
    return out;
}

// Puts the whole list in one row, one column per cell, so a type may appear several times with
// different values. Columns are named by position (c0, c1, ...) and quoted with the kind's own
// quote marks. The ASSERT checks return from this helper alone, not from the calling test, and
// leave before the DROP.
void check_typed_row(QueryFixture& f, const std::string& conn, DatabaseType kind, const std::vector<TypedCell>& cells,
                     const std::string& quote_open, const std::string& quote_close) {
    std::string table = test::unique_table("types");
    std::string create = "CREATE TABLE " + table + " (";
    std::string insert = "INSERT INTO " + table + " VALUES (";
    std::string select = "SELECT ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string col = quote_open + "c" + std::to_string(i) + quote_close;
        create += (i ? ", " : "") + col + " " + cells[i].column_type;
        // Both branches are character pointers here, as is the value, so one side must become a
        // std::string before + can join them. The column line above gets that from col.
        insert += std::string(i ? ", " : "") + cells[i].value;
        select += std::string(i ? ", " : "") + col;
    }
    f.must(conn, create + ")");
    // The INSERT names no columns, so its values must stand in the same order as the columns
    // created; the shared loop index keeps the two lists in step.
    f.must(conn, insert + ")");
    test::Answer a = f.query(conn, select + " FROM " + table);
    ASSERT_TRUE(a.ok) << a.payload;
    auto got = cells_of(a);
    ASSERT_EQ(got.size(), cells.size()) << a.payload;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // EXPECT rather than ASSERT, so a single run reports each type that differs, with the type
        // and literal that caused it.
        EXPECT_EQ(got[i], cells[i].json) << test::kind_name(kind) << " " << cells[i].column_type << " " << cells[i].value;
    }
    // 64-bit integers must stay exact in the answer's own text, not only after parsing.
    f.must(conn, "DROP TABLE " + table);
}

// Numerics come back as strings to keep their scale ("12.50"), while float4 0.1 is widened to a
// double and shows its digits. A timestamptz is moved to UTC, so 14:30:05.25+02 becomes
// 12:30:05.250+00:00: a fraction is padded to three digits, and a zero fraction is dropped. A json
// value keeps its spelling; jsonb is printed in the database's own key order.
TEST(QueryTypes, Postgres) {
    TAVRINO_REQUIRE_KIND(DatabaseType::Postgres);
    QueryFixture f;
    auto conn = f.add(DatabaseType::Postgres);
    check_typed_row(f, conn, DatabaseType::Postgres,
                    {
                        {"int8", "9223372036854775807", "9223372036854775807"},
                        {"int8", "-9223372036854775808", "-9223372036854775808"},
                        {"int4", "-7", "-7"},
                        {"int2", "12", "12"},
                        {"numeric(10,2)", "12.50", "\"12.50\""},
                        {"numeric", "-0.001", "\"-0.001\""},
                        {"float4", "0.1", "0.10000000149011612"},
                        {"float8", "0.1", "0.1"},
                        {"float8", "'NaN'", "\"NaN\""},
                        {"float8", "'Infinity'", "\"Infinity\""},
                        {"timestamptz", "'2024-03-01 14:30:05.25+02'", "\"2024-03-01T12:30:05.250+00:00\""},
                        {"timestamptz", "'2024-03-01 12:30:05+00'", "\"2024-03-01T12:30:05+00:00\""},
                        {"timestamp", "'2024-03-01 12:30:05.123456'", "\"2024-03-01 12:30:05.123456\""},
                        {"date", "'2024-03-01'", "\"2024-03-01\""},
                        {"time", "'12:30:05.25'", "\"12:30:05.250\""},
                        {"bytea", "'\\x0aff'::bytea", "\"0x0aff\""},
                        {"bytea", "''::bytea", "\"0x\""},
                        {"text", "NULL", "null"},
                        {"interval", "'1 day 2 hours'", "\"1 day 02:00:00\""},
                        {"point", "'(1,2)'", "\"(1,2)\""},
                        {"int4[]", "'{1,2,3}'", "\"{1,2,3}\""},
                        {"bit(4)", "B'0101'", "\"0101\""},
                        {"json", "'{\"a\": [1, 2]}'", "\"{\\\"a\\\": [1, 2]}\""},
                        {"jsonb", "'{\"b\":1, \"a\":2}'", "\"{\\\"a\\\": 2, \\\"b\\\": 1}\""},
                        {"uuid", "'6F9619FF-8B86-D011-B42D-00C04FC964FF'", "\"6f9619ff-8b86-d011-b42d-00c04fc964ff\""},
                        {"boolean", "true", "true"},
                        {"boolean", "false", "false"},
                        {"varchar(10)", "'h\xC3\xA9'", "\"h\xC3\xA9\""},
                        {"char(3)", "'ab'", "\"ab \""},
                    },
                    "\"", "\"");
}

// Searches the payload itself, because a parser could hide a rounded number. 9007199254740993 is
// 2^53 + 1, the first positive integer a double cannot hold; passing through a double would turn
// it into 9007199254740992.
TEST(QueryTypes, PostgresInt8ExactInAnswerText) {
    TAVRINO_REQUIRE_KIND(DatabaseType::Postgres);
    QueryFixture f;
    auto conn = f.add(DatabaseType::Postgres);
    auto a = f.query(conn, "SELECT 9223372036854775807::int8 AS big, 9007199254740993::int8 AS odd");
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_NE(a.payload.find("[[9223372036854775807,9007199254740993]]"), std::string::npos) << a.payload;
}

// Here the declared width decides the form: TINYINT(1) is a boolean but TINYINT(4) a number, and
// BINARY(16) reads as a UUID while BINARY(15) stays hex. TIMESTAMP carries an offset and DATETIME
// does not. The unsigned BIGINT is 2^64 - 1, which does not fit a signed 64-bit integer.
TEST(QueryTypes, MySql) {
    TAVRINO_REQUIRE_KIND(DatabaseType::MySql);
    QueryFixture f;
    auto conn = f.add(DatabaseType::MySql);
    check_typed_row(f, conn, DatabaseType::MySql,
                    {
                        {"BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615"},
                        {"BIGINT", "-9223372036854775808", "-9223372036854775808"},
                        {"DECIMAL(10,2)", "12.50", "\"12.50\""},
                        {"TINYINT(1)", "1", "true"},
                        {"TINYINT(1)", "0", "false"},
                        {"TINYINT(4)", "5", "5"},
                        {"INT UNSIGNED", "4294967295", "4294967295"},
                        {"FLOAT", "0.1", "0.10000000149011612"},
                        {"DOUBLE", "0.1", "0.1"},
                        {"DATETIME(6)", "'2024-03-01 12:30:05.123456'", "\"2024-03-01 12:30:05.123456\""},
                        {"DATETIME", "'2024-03-01 12:30:05'", "\"2024-03-01 12:30:05\""},
                        {"TIMESTAMP(3) NULL", "'2024-03-01 12:30:05.250'", "\"2024-03-01T12:30:05.250+00:00\""},
                        {"DATE", "'2024-03-01'", "\"2024-03-01\""},
                        {"TIME", "'12:30:05'", "\"12:30:05\""},
                        {"TIME", "'-01:30:00'", "\"-01:30:00\""},
                        {"YEAR", "2024", "2024"},
                        {"BIT(3)", "b'101'", "\"101\""},
                        {"BLOB", "x'0aff'", "\"0x0aff\""},
                        {"JSON", "'{\"a\": 1}'", "\"{\\\"a\\\": 1}\""},
                        {"BINARY(16)", "x'6f9619ff8b86d011b42d00c04fc964ff'", "\"6f9619ff-8b86-d011-b42d-00c04fc964ff\""},
                        {"BINARY(15)", "x'6f9619ff8b86d011b42d00c04fc964'", "\"0x6f9619ff8b86d011b42d00c04fc964\""},
                        {"VARCHAR(10)", "'h\xC3\xA9'", "\"h\xC3\xA9\""},
                        {"TEXT", "NULL", "null"},
                        {"ENUM('a','b')", "'b'", "\"b\""},
                    },
                    "`", "`");
}

// SQLite types the value, not the column, so both matter. 1.5 stays a real in an INTEGER column,
// '12.50' in a NUMERIC column becomes the number 12.5, and 'abc' there stays text. The declared
// name BOOLEAN turns the stored 1 and 0 into true and false. The last cell's column has no
// declared type.
TEST(QueryTypes, Sqlite) {
    QueryFixture f;
    auto conn = f.add(DatabaseType::Sqlite);
    check_typed_row(f, conn, DatabaseType::Sqlite,
                    {
                        {"INTEGER", "9223372036854775807", "9223372036854775807"},
                        {"INTEGER", "1.5", "1.5"},
                        {"REAL", "0.1", "0.1"},
                        {"REAL", "3", "3.0"},
                        {"TEXT", "'h\xC3\xA9'", "\"h\xC3\xA9\""},
                        {"BLOB", "x'0aff'", "\"0x0aff\""},
                        {"BLOB", "NULL", "null"},
                        {"BOOLEAN", "1", "true"},
                        {"BOOLEAN", "0", "false"},
                        {"DATETIME", "'2024-03-01 12:30:05.250'", "\"2024-03-01 12:30:05.250\""},
                        {"NUMERIC", "'12.50'", "12.5"},
                        {"NUMERIC", "'abc'", "\"abc\""},
                        {"", "x'00'", "\"0x00\""},
                    },
                    "\"", "\"");
}

// A text that changes the session's zone sees its own values right; the connection is not
// handed to the next run with that zone (the pool has one connection, so it would be).
TEST(QueryTypes, SessionZoneChangedByTheUser) {
    TAVRINO_REQUIRE_KIND(DatabaseType::Postgres);
    TAVRINO_REQUIRE_KIND(DatabaseType::MySql);
    QueryFixture f;
    auto pg = f.add(DatabaseType::Postgres, 1);
    // In this zone the instant reads 17:30+05:30, yet the answer must still give 12:00 in UTC.
    // Both statements travel in one text, so the SELECT runs with the changed zone.
    auto a = f.query(pg, "SET TimeZone = 'Asia/Kolkata'; SELECT timestamptz '2024-03-01 12:00:00+00'");
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.value()["rows"][0][0], "2024-03-01T12:00:00+00:00");
    a = f.query(pg, "SELECT current_setting('TimeZone')");
    EXPECT_EQ(a.value()["rows"][0][0], "UTC");

    auto my = f.add(DatabaseType::MySql, 1);
    std::string t = test::unique_table("zone");
    f.must(my, "CREATE TABLE " + t + " (ts TIMESTAMP NULL)");
    f.must(my, "INSERT INTO " + t + " VALUES ('2024-03-01 12:00:00')");
    // MySQL converts a TIMESTAMP to the session's zone on reading, so 12:00 stored under UTC
    // becomes 14:00 at +02:00. The answer then carries no offset, unlike the +00:00 text expected
    // from the next run, where the zone is UTC again.
    a = f.query(my, "SET time_zone = '+02:00'; SELECT ts FROM " + t);
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.value()["rows"][0][0], "2024-03-01 14:00:00");
    a = f.query(my, "SELECT ts, @@session.time_zone FROM " + t);
    EXPECT_EQ(a.value()["rows"][0][0], "2024-03-01T12:00:00+00:00");
    EXPECT_EQ(a.value()["rows"][0][1], "+00:00");
    f.must(my, "DROP TABLE " + t);
}

// Expressions have no declared column type, so the form follows the value alone. 1e999 overflows a
// double to infinity, which JSON has no number for, hence the quoted text.
TEST(QueryTypes, SqliteExpressionsFollowStorageClass) {
    QueryFixture f;
    auto conn = f.add(DatabaseType::Sqlite);
    auto a = f.query(conn, "SELECT 1, 2.5, 'x', x'ff', NULL, 1e999");
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_NE(a.payload.find("[[1,2.5,\"x\",\"0xff\",null,\"Infinity\"]]"), std::string::npos) << a.payload;
}

}  // namespace
}  // namespace tavrino
