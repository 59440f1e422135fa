// The conversion rules without a server: rule choice by type name, and the value forms.
#include <gtest/gtest.h>

#include "util/json_writer.hpp"
#include "core/query_engine/cell_convert.hpp"
#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/sql_text.hpp"
#include "core/records.hpp"

namespace tavrino {
namespace {

// Turns database values into JSON and classes or wraps SQL text, comparing each result with a
// fixed expectation and using no server. Most conversion rows pass a type name and a text through
// cell_to_json for one database kind, write the cell with JsonWriter and compare the output as
// text, so quotes and escapes are part of what is checked. Binary and bit values go through
// convert_text_cell with a rule looked up by type name. The wrapper tests call the SQL text
// functions directly on literal statements. The tables are constant and the tests share no mutable
// state.
std::string json_of(const Cell& c) {
    JsonWriter w;
    write_cell(w, c);
    return w.take();
}

// Passes the text as pointer and length, so the length is the one of the view. A caller that hands
// over a C string has already cut it at its first zero byte.
std::string pg(std::string_view type, std::string_view text) {
    return json_of(cell_to_json(DatabaseType::Postgres, type, text.data(), text.size()));
}
std::string my(std::string_view type, std::string_view text) {
    return json_of(cell_to_json(DatabaseType::MySql, type, text.data(), text.size()));
}

// One row of a conversion table: type name, text from the server and the exact JSON expected. The
// members are C strings, so a value holding a zero byte cannot be written here; MySqlBinaryAndBits
// passes such values with a length.
struct Case {
    const char* type;
    const char* text;
    const char* json;
};

// Integers come out bare and keep all digits up to both ends of the 64-bit range. Numeric is
// quoted, which keeps the trailing zero of 12.50, and NaN and the infinities are quoted because
// JSON has no number for them.
TEST(CellConvert, PostgresTextForms) {
    // Worked rows: float4 0.1 is the nearest 32-bit value widened to double, hence
    // 0.10000000149011612. For timestamptz, 01:30:05.5 at +02:30 is moved to UTC, which gives
    // 23:00:05.500 on the day before, February 29 in a leap year. The bytea escape form reads a as
    // 61, a doubled backslash as 5c and \001 as 01, giving 0x615c01.
    const Case cases[] = {
        {"int8", "9223372036854775807", "9223372036854775807"},
        {"int8", "-9223372036854775808", "-9223372036854775808"},
        {"int2", "-5", "-5"},
        {"numeric", "12.50", "\"12.50\""},
        {"numeric", "NaN", "\"NaN\""},
        {"float4", "0.1", "0.10000000149011612"},
        {"float8", "0.1", "0.1"},
        {"float8", "NaN", "\"NaN\""},
        {"float8", "Infinity", "\"Infinity\""},
        {"float8", "-Infinity", "\"-Infinity\""},
        {"bool", "t", "true"},
        {"bool", "f", "false"},
        {"bit", "0101", "\"0101\""},
        {"uuid", "6f9619ff-8b86-d011-b42d-00c04fc964ff", "\"6f9619ff-8b86-d011-b42d-00c04fc964ff\""},
        {"timestamptz", "2024-03-01 12:30:05+00", "\"2024-03-01T12:30:05+00:00\""},
        {"timestamptz", "2024-03-01 12:30:05.25+00", "\"2024-03-01T12:30:05.250+00:00\""},
        {"timestamptz", "2024-03-01 12:30:05.123456+00", "\"2024-03-01T12:30:05.123456+00:00\""},
        {"timestamptz", "2024-03-01 01:30:05.5+02:30", "\"2024-02-29T23:00:05.500+00:00\""},
        {"timestamptz", "infinity", "\"infinity\""},
        {"timestamp", "2024-03-01 12:30:05.25", "\"2024-03-01 12:30:05.250\""},
        {"timestamp", "2024-03-01 12:30:05", "\"2024-03-01 12:30:05\""},
        {"date", "2024-03-01", "\"2024-03-01\""},
        {"date", "0044-03-15 BC", "\"0044-03-15 BC\""},
        {"time", "12:30:05.250", "\"12:30:05.250\""},
        {"time", "12:30:05.000001", "\"12:30:05.000001\""},
        {"timetz", "12:30:05+02", "\"12:30:05+02\""},
        {"bytea", "\\x0aff", "\"0x0aff\""},
        {"bytea", "\\x", "\"0x\""},
        {"bytea", "a\\\\\\001", "\"0x615c01\""},
        // Not integers, whatever their names hold.
        {"interval", "1 day 02:00:00", "\"1 day 02:00:00\""},
        {"point", "(1,2)", "\"(1,2)\""},
        {"int4[]", "{1,2,3}", "\"{1,2,3}\""},
        {"int4range", "[1,5)", "\"[1,5)\""},
        {"float8[]", "{1.5,NaN}", "\"{1.5,NaN}\""},
        {"jsonb", "{\"a\": 1}", "\"{\\\"a\\\": 1}\""},
        {"text", "h\xC3\xA9llo", "\"h\xC3\xA9llo\""},
        {"", "happy", "\"happy\""},  // a user-defined enum
    };
    // A failed EXPECT lets the loop go on, and all rows share this line, so the message carries
    // the type and text to tell which row failed.
    for (const auto& c : cases) EXPECT_EQ(pg(c.type, c.text), c.json) << c.type << " " << c.text;
}

// The same type name can follow another rule than in Postgres: here timestamp is UTC and gains
// +00:00, while datetime has no zone and gains none.
TEST(CellConvert, MySqlTextForms) {
    // 18446744073709551615 is the largest unsigned 64-bit value and would not fit a signed
    // integer. A fraction of 250000 microseconds shrinks to .250, but 123456 needs its six digits.
    // A time may be negative or pass 24 hours, as 838:59:59 does, so it must not be forced into a
    // time of day.
    const Case cases[] = {
        {"bigint unsigned", "18446744073709551615", "18446744073709551615"},
        {"bigint", "-9223372036854775808", "-9223372036854775808"},
        {"boolean", "1", "true"},
        {"boolean", "0", "false"},
        {"tinyint", "4", "4"},
        {"decimal", "12.50", "\"12.50\""},
        {"float", "0.1", "0.10000000149011612"},
        {"double", "0.1", "0.1"},
        {"year", "2024", "2024"},
        {"datetime", "2024-03-01 12:30:05.123456", "\"2024-03-01 12:30:05.123456\""},
        {"datetime", "2024-03-01 12:30:05.250000", "\"2024-03-01 12:30:05.250\""},
        {"timestamp", "2024-03-01 12:30:05.500", "\"2024-03-01T12:30:05.500+00:00\""},
        {"date", "0000-00-00", "\"0000-00-00\""},
        {"time", "12:30:05", "\"12:30:05\""},
        {"time", "-01:30:00", "\"-01:30:00\""},
        {"time", "838:59:59", "\"838:59:59\""},
        {"json", "{\"a\":1}", "\"{\\\"a\\\":1}\""},
        {"longtext", "x", "\"x\""},
        {"set", "a,b", "\"a,b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(my(c.type, c.text), c.json) << c.type << " " << c.text;
}

TEST(CellConvert, MySqlBinaryAndBits) {
    const unsigned char u[16] = {0x6f, 0x96, 0x19, 0xff, 0x8b, 0x86, 0xd0, 0x11,
                                 0xb4, 0x2d, 0x00, 0xc0, 0x4f, 0xc9, 0x64, 0xff};
    // One cell is reused for all conversions, so each call must replace what the call before left
    // in it.
    Cell c;
    // The array holds a zero byte in the middle, so the length is given. Exactly 16 bytes under
    // this rule are shown as a UUID.
    convert_text_cell(mysql_rule("binary"), reinterpret_cast<const char*>(u), 16, c);
    EXPECT_EQ(json_of(c), "\"6f9619ff-8b86-d011-b42d-00c04fc964ff\"");
    // The same bytes one short: 15 cannot be a UUID, so the value falls back to hexadecimal behind
    // 0x.
    convert_text_cell(mysql_rule("binary"), reinterpret_cast<const char*>(u), 15, c);
    EXPECT_EQ(json_of(c), "\"0x6f9619ff8b86d011b42d00c04fc964\"");
    convert_text_cell(mysql_rule("blob"), "\x0a\xff", 2, c);
    EXPECT_EQ(json_of(c), "\"0x0aff\"");
    // The last argument is the width of the bit column. The byte 05 is 00000101, and width 3 keeps
    // the low three bits, 101.
    convert_text_cell(mysql_rule("bit"), "\x05", 1, c, 3);
    EXPECT_EQ(json_of(c), "\"101\"");
    // The bytes are read with the high one first: 01 00 is 256, which in ten bits is 0100000000.
    // Reading them the other way round would give 0000000001.
    convert_text_cell(mysql_rule("bit"), "\x01\x00", 2, c, 10);
    EXPECT_EQ(json_of(c), "\"0100000000\"");
}

// A name is looked up in the table of one database, so int8 is an integer for Postgres and plain
// text for MySQL. In the SQLite column only the two boolean names get a rule of their own; the
// other names listed go by storage.
TEST(CellConvert, RuleTablesByName) {
    struct R {
        const char* n;
        CellRule pg, my, lite;
    };
    const R rules[] = {
        {"bool", CellRule::Bool, CellRule::Text, CellRule::Bool},
        {"boolean", CellRule::Bool, CellRule::Bool, CellRule::Bool},
        {"int8", CellRule::Integer, CellRule::Text, CellRule::Storage},
        {"int unsigned", CellRule::Text, CellRule::Integer, CellRule::Storage},
        {"interval", CellRule::Text, CellRule::Text, CellRule::Storage},
        {"varchar", CellRule::Text, CellRule::Text, CellRule::Storage},
        {"timestamptz", CellRule::TimestampTz, CellRule::TimestampTz, CellRule::Storage},
        {"timestamp", CellRule::Timestamp, CellRule::TimestampTz, CellRule::Storage},
        {"datetime", CellRule::Timestamp, CellRule::Timestamp, CellRule::Storage},
        {"bytea", CellRule::Bytes, CellRule::Text, CellRule::Storage},
        {"varbinary", CellRule::Text, CellRule::BytesOrUuid, CellRule::Storage},
        {"numeric", CellRule::Decimal, CellRule::Decimal, CellRule::Storage},
        {"float4", CellRule::Float32, CellRule::Float32, CellRule::Storage},
    };
    for (const auto& r : rules) {
        EXPECT_EQ(pg_rule(r.n), r.pg) << r.n;
        EXPECT_EQ(mysql_rule(r.n), r.my) << r.n;
        EXPECT_EQ(sqlite_rule(r.n), r.lite) << r.n;
    }
    // An array type is named by its element type followed by []. An unknown number gives the empty
    // name, and the row with an empty type in PostgresTextForms shows that such a value is passed
    // on as text.
    EXPECT_EQ(pg_type_name(1007), "int4[]");
    EXPECT_EQ(pg_type_name(20), "int8");
    EXPECT_EQ(pg_type_name(1184), "timestamptz");
    EXPECT_EQ(pg_type_name(99999), "");
}

// The whole name has to match, in lower case.
TEST(CellConvert, TypeNameIsText) {
    for (const char* n : {"text", "char", "name", "json", "enum", "jsonb", "citext", "varchar", "bpchar", "nchar"}) {
        EXPECT_TRUE(type_name_is_text(n)) << n;
    }
    // Holding a text name is not enough: longtext ends in one and json[]x begins with one, and
    // Text differs only in case.
    for (const char* n : {"longtext", "int4", "uuid", "Text", "json[]x"}) EXPECT_FALSE(type_name_is_text(n)) << n;
}

// Leading white space is skipped, but an opening parenthesis is not, so a bracketed WITH counts as
// neither. WIT and SELEC are shorter than the keywords they resemble and must simply not match.
TEST(PagedWrapper, SelectOrWithTest) {
    struct T {
        const char* sql;
        bool select, select_or_with;
    };
    const T cases[] = {
        {" with a as (select 1) select * from a", false, true},
        {"wit\xE1\xBA\x96 a as (select 1) select * from a", false, true},  // h with line below: H + mark
        {"w\xC4\xB1th a as (select 1) select * from a", false, true},          // dotless i
        {"WIT", false, false},
        {"SELEC", false, false},
        {"(with a as (select 1) select * from a)", false, false},
        {"\tSelect 1", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sql_is_select(c.sql), c.select) << c.sql;
        EXPECT_EQ(sql_is_select_or_with(c.sql), c.select_or_with) << c.sql;
    }
}

TEST(PagedWrapper, CountAndPage) {
    // An empty count marks a statement that is not wrapped; its page then equals the input.
    struct W {
        const char* sql;
        const char* count;
        const char* page;  // limit 50 offset 100
    };
    // The ends are trimmed first and the closing semicolons removed after that, so "SELECT 1 ; "
    // keeps the blank before its semicolon. Where a line comment is at the end, a newline precedes
    // the parenthesis, which would otherwise become part of the comment. Only the start of the
    // text is compared, so SELECTED is wrapped too. Trimming also covers Unicode spaces such as
    // the no-break space.
    const W cases[] = {
        {" select id from users;; ", "SELECT COUNT(*) FROM (select id from users) AS __tavrino_count_q",
         "SELECT * FROM (select id from users) AS __tavrino_q LIMIT 50 OFFSET 100"},
        {"SELECT 1 ; ", "SELECT COUNT(*) FROM (SELECT 1 ) AS __tavrino_count_q",
         "SELECT * FROM (SELECT 1 ) AS __tavrino_q LIMIT 50 OFFSET 100"},
        {"SELECT 1; -- c", "SELECT COUNT(*) FROM (SELECT 1; -- c\n) AS __tavrino_count_q",
         "SELECT * FROM (SELECT 1; -- c\n) AS __tavrino_q LIMIT 50 OFFSET 100"},
        {"select * from t -- newest first", "SELECT COUNT(*) FROM (select * from t -- newest first\n) AS __tavrino_count_q",
         "SELECT * FROM (select * from t -- newest first\n) AS __tavrino_q LIMIT 50 OFFSET 100"},
        {"WITH a AS (SELECT 1) SELECT * FROM a", "", "WITH a AS (SELECT 1) SELECT * FROM a"},
        {"-- c\nSELECT 1", "", "-- c\nSELECT 1"},
        {"(SELECT 1)", "", "(SELECT 1)"},
        {"SELECTED", "SELECT COUNT(*) FROM (SELECTED) AS __tavrino_count_q",
         "SELECT * FROM (SELECTED) AS __tavrino_q LIMIT 50 OFFSET 100"},
        {"\xC2\xA0\xE3\x80\x80select 1\xE2\x80\xA8", "SELECT COUNT(*) FROM (select 1) AS __tavrino_count_q",
         "SELECT * FROM (select 1) AS __tavrino_q LIMIT 50 OFFSET 100"},
        {"UPDATE t SET a = 1", "", "UPDATE t SET a = 1"},
        // Upper-casing by the Unicode rules: long s and dotless i become S and I; t with diaeresis
        // becomes T followed by a combining mark, so the first six bytes still read SELECT.
        {"\xC5\xBF" "elect 1", "SELECT COUNT(*) FROM (\xC5\xBF" "elect 1) AS __tavrino_count_q",
         "SELECT * FROM (\xC5\xBF" "elect 1) AS __tavrino_q LIMIT 50 OFFSET 100"},
        {"selec\xE1\xBA\x97 1", "SELECT COUNT(*) FROM (selec\xE1\xBA\x97 1) AS __tavrino_count_q",
         "SELECT * FROM (selec\xE1\xBA\x97 1) AS __tavrino_q LIMIT 50 OFFSET 100"},
        {"sel\xC3\xA9" "ct 1", "", "sel\xC3\xA9" "ct 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrap_count(c.sql), c.count) << c.sql;
        EXPECT_EQ(wrap_pagination(c.sql, 50, 100), c.page) << c.sql;
    }
}

}  // namespace
}  // namespace tavrino

namespace tavrino {
namespace {

// Texts already in the output's form pass through; every other form is still rewritten, and a
// text that is no valid value is kept as it is.
TEST(CellConvert, TemporalTextsInOutputFormPassThrough) {
    // A fraction ends up with no digits if it is zero, with three if milliseconds are exact, and
    // otherwise longer: .000 goes, .25 becomes .250, .123000 becomes .123. February 30 has the
    // shape of a date but is none, and still comes back unchanged.
    const Case cases[] = {
        {"date", "2024-03-01", "\"2024-03-01\""},
        {"date", "0000-00-00", "\"0000-00-00\""},
        {"date", "2024-02-30", "\"2024-02-30\""},
        {"date", "infinity", "\"infinity\""},
        {"time", "12:30:05", "\"12:30:05\""},
        {"time", "12:30:05.250", "\"12:30:05.250\""},
        {"time", "12:30:05.25", "\"12:30:05.250\""},
        {"time", "12:30:05.000", "\"12:30:05\""},
        {"time", "12:30:05.123000", "\"12:30:05.123\""},
        {"time", "12:30:05.123456", "\"12:30:05.123456\""},
        {"timestamp", "2024-03-01 12:30:05", "\"2024-03-01 12:30:05\""},
        {"timestamp", "2024-03-01 12:30:05.1", "\"2024-03-01 12:30:05.100\""},
        {"timestamp", "2024-03-01 12:30:05.123456789", "\"2024-03-01 12:30:05.123456789\""},
        {"timestamp", "2024-03-01T12:30:05", "\"2024-03-01 12:30:05\""},
        {"timestamptz", "2024-03-01 12:30:05+00", "\"2024-03-01T12:30:05+00:00\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.text);
        EXPECT_EQ(pg(c.type, c.text), c.json);
    }
}

}  // namespace
}  // namespace tavrino
