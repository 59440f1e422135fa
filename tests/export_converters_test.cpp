// The export's row value converters: every kind of cell of every database kind in the three
// targets (JSON value, CSV field text, SQL literal), the number texts and the INSERT builder.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mysql.h>

#include "exporter/number_text.hpp"
#include "exporter/row_converters.hpp"

namespace tavrino::exporter {
namespace {

// A raw row built by hand: one column per cell.
class FakeRow final : public RawRow {
public:
    // The three vectors grow together, so an index means the same column in each; a cell without
    // bytes still gets an entry in bytes_.
    void add(RawColumn c, RawCell cell, std::string bytes = {}) {
        columns_.push_back(std::move(c));
        bytes_.push_back(std::move(bytes));
        cells_.push_back(cell);
    }
    std::size_t size() const override { return columns_.size(); }
    const RawColumn& column(std::size_t i) const override { return columns_[i]; }
    // The pointer is set on each call and not in add(), because a later add() can move the
    // strings, and the bytes of a short string move with it. What is returned therefore holds only
    // until the next add().
    RawCell cell(std::size_t i) const override {
        RawCell c = cells_[i];
        // Integer and Real cells carry their value in the cell itself and NULL has none, so only
        // these two storages need bytes.
        if (c.storage == RawCell::Storage::Text || c.storage == RawCell::Storage::Blob) {
            c.data = bytes_[i].data();
            c.size = bytes_[i].size();
        }
        return c;
    }

private:
    std::vector<RawColumn> columns_;
    std::vector<std::string> bytes_;
    std::vector<RawCell> cells_;
};

// The cell has no bytes yet: FakeRow fills them in when the cell is read, and the other callers
// set data and size themselves.
RawCell text_cell() {
    RawCell c;
    c.storage = RawCell::Storage::Text;
    return c;
}
// A RawCell as constructed is SQL NULL; it takes a storage set explicitly to make it a value.
RawCell null_cell() { return RawCell{}; }

// The cases list their expected texts in this order. SQL NULL, for example, is {"null", "",
// "NULL"}: in CSV it is an empty field.
struct Forms {
    std::string json, csv, sql;
};

// Declared ahead because expect_forms calls it before its definition.
Forms forms_of(DatabaseType kind, const RawColumn& col, const RawCell& cell);

// Checks one text-protocol cell (nullopt: SQL NULL) in the three targets.
void expect_forms(DatabaseType kind, const char* what, const RawColumn& col, const std::optional<std::string>& text,
                  const Forms& want) {
    // The optional decides between NULL and text, not the length: an empty string would still be a
    // Text cell, of size 0. The cell only points into `text`, which the caller keeps alive during
    // the call.
    RawCell cell = text ? text_cell() : null_cell();
    if (text) {
        cell.data = text->data();
        cell.size = text->size();
    }
    Forms got = forms_of(kind, col, cell);
    EXPECT_EQ(got.json, want.json) << what;
    EXPECT_EQ(got.csv, want.csv) << what;
    EXPECT_EQ(got.sql, want.sql) << what;
}

// The cell is read once and the same Value is written to all three targets, so a difference
// between the texts comes from the append functions. Only the SQL literal needs the kind again, as
// quoting differs by database: C:\temp stays as it is for PostgreSQL and gets a doubled backslash
// for MySQL.
Forms forms_of(DatabaseType kind, const RawColumn& col, const RawCell& cell) {
    CellReader r(kind);
    Forms f;
    // PostgreSQL and MySQL cells arrive as text, so the column's type has to say what they are:
    // "7" under OID 23 becomes a number, while under a text type it would be quoted.
    Value v = r.read(column_kind(kind, col), cell);
    append_json_value(f.json, v);
    append_csv_text(f.csv, v);
    append_sql_literal(f.sql, v, kind);
    return f;
}

// ---- PostgreSQL ----

struct PgCase {
    const char* what;
    // The type's OID in PostgreSQL's catalog. The built-in ones are fixed; 16400 stands for an
    // extension's type, whose number is given by the server, and is read as text.
    unsigned oid;
    std::optional<std::string> text;  // nullopt: SQL NULL
    Forms want;
};

TEST(ExportConvertersTest, PostgresCellsInEveryTarget) {
    // A real is read as a float and then widened, so "0.100000001" shows the exact neighbour
    // 0.10000000149011612. Fractions of a second have no digits, three or six: ".5" becomes ".500"
    // and ".123456" stays. 03:04:05.25+02 is moved to UTC, 01:04:05.250. JSON has no NaN or
    // infinity, so those become null there, while SQL quotes them. A numeric never passes through
    // a double, which keeps the scale of 1.50, and JSON gets it as a string.
    const PgCase cases[] = {
        {"null int", 23, std::nullopt, {"null", "", "NULL"}},
        {"null text", 25, std::nullopt, {"null", "", "NULL"}},
        {"serial", 23, "7", {"7", "7", "7"}},
        {"smallint", 21, "-32768", {"-32768", "-32768", "-32768"}},
        {"bigint", 20, "9223372036854775807", {"9223372036854775807", "9223372036854775807", "9223372036854775807"}},
        {"real 0.5", 700, "0.5", {"0.5", "0.5", "0.5"}},
        {"real 0.1 widened", 700, "0.100000001", {"0.10000000149011612", "0.10000000149011612", "0.10000000149011612"}},
        {"double 1", 701, "1", {"1.0", "1", "1"}},
        {"double 1e20", 701, "1e+20", {"1e+20", "100000000000000000000", "100000000000000000000"}},
        {"double 1e-7", 701, "1e-07", {"1e-7", "0.0000001", "0.0000001"}},
        {"double -0", 701, "-0", {"-0.0", "-0", "-0"}},
        {"double NaN", 701, "NaN", {"null", "NaN", "'NaN'"}},
        {"double inf", 701, "Infinity", {"null", "inf", "'Infinity'"}},
        {"double -inf", 701, "-Infinity", {"null", "-inf", "'-Infinity'"}},
        {"bool t", 16, "t", {"true", "true", "true"}},
        {"bool f", 16, "f", {"false", "false", "false"}},
        {"timestamp", 1114, "2024-01-02 03:04:05", {"\"2024-01-02 03:04:05\"", "2024-01-02 03:04:05", "'2024-01-02 03:04:05'"}},
        {"timestamp half", 1114, "2024-01-02 03:04:05.5",
         {"\"2024-01-02 03:04:05.500\"", "2024-01-02 03:04:05.500", "'2024-01-02 03:04:05.500'"}},
        {"timestamp micros", 1114, "2024-01-02 03:04:05.123456",
         {"\"2024-01-02 03:04:05.123456\"", "2024-01-02 03:04:05.123456", "'2024-01-02 03:04:05.123456'"}},
        {"timestamp milli", 1114, "2024-01-02 03:04:05.001",
         {"\"2024-01-02 03:04:05.001\"", "2024-01-02 03:04:05.001", "'2024-01-02 03:04:05.001'"}},
        {"timestamp infinity keeps its text", 1114, "infinity", {"\"infinity\"", "infinity", "'infinity'"}},
        {"timestamptz in UTC", 1184, "2024-01-02 01:04:05+00",
         {"\"2024-01-02 01:04:05 UTC\"", "2024-01-02 01:04:05 UTC", "'2024-01-02 01:04:05 UTC'"}},
        {"timestamptz other offset", 1184, "2024-01-02 03:04:05.25+02",
         {"\"2024-01-02 01:04:05.250 UTC\"", "2024-01-02 01:04:05.250 UTC", "'2024-01-02 01:04:05.250 UTC'"}},
        {"timestamptz -infinity", 1184, "-infinity", {"\"-infinity\"", "-infinity", "'-infinity'"}},
        {"date", 1082, "2024-02-29", {"\"2024-02-29\"", "2024-02-29", "'2024-02-29'"}},
        {"date BC keeps its text", 1082, "0044-03-15 BC", {"\"0044-03-15 BC\"", "0044-03-15 BC", "'0044-03-15 BC'"}},
        {"uuid", 2950, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
         {"\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\"", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
          "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"}},
        {"numeric keeps scale", 1700, "1.50", {"\"1.50\"", "1.50", "1.50"}},
        {"numeric negative", 1700, "-0.50", {"\"-0.50\"", "-0.50", "-0.50"}},
        {"numeric NaN keeps its text", 1700, "NaN", {"\"NaN\"", "NaN", "'NaN'"}},
        {"text with quote", 25, "O'Brien", {"\"O'Brien\"", "O'Brien", "'O''Brien'"}},
        {"text with backslash", 25, "C:\\temp", {"\"C:\\\\temp\"", "C:\\temp", "'C:\\temp'"}},
        {"varchar", 1043, "a,b", {"\"a,b\"", "a,b", "'a,b'"}},
        {"bpchar", 1042, "ab  ", {"\"ab  \"", "ab  ", "'ab  '"}},
        {"bytea as hex text", 17, "\\x00ff10", {"\"\\\\x00ff10\"", "\\x00ff10", "'\\x00ff10'"}},
        {"jsonb", 3802, "{\"a\": 1}", {"\"{\\\"a\\\": 1}\"", "{\"a\": 1}", "'{\"a\": 1}'"}},
        {"interval", 1186, "1 day 02:00:00", {"\"1 day 02:00:00\"", "1 day 02:00:00", "'1 day 02:00:00'"}},
        {"int4[]", 1007, "{1,2,3}", {"\"{1,2,3}\"", "{1,2,3}", "'{1,2,3}'"}},
        {"time", 1083, "12:34:56", {"\"12:34:56\"", "12:34:56", "'12:34:56'"}},
        {"extension type (citext)", 16400, "MiXed", {"\"MiXed\"", "MiXed", "'MiXed'"}},
    };
    for (const auto& c : cases) expect_forms(DatabaseType::Postgres, c.what, RawColumn{"c", c.oid}, c.text, c.want);
}

// ---- MySQL ----

struct MyCase {
    const char* what;
    // The type alone is not enough in MySQL. MYSQL_TYPE_BLOB is text with charset 45 and no
    // BINARY_FLAG, and bytes with charset 63 and the flag; UNSIGNED_FLAG widens the range of a
    // BIGINT.
    unsigned type, flags, charset;
    // The length tells BIT(1), which is read as a boolean, from BIT(10), which is read as a
    // number.
    unsigned long length;
    // Values holding a NUL are built with an explicit length, since a plain literal would end at
    // that byte.
    std::optional<std::string> bytes;
    Forms want;
};

TEST(ExportConvertersTest, MysqlCellsInEveryTarget) {
    // 63 is the binary charset. The server reports it for numbers and dates too, so it does not by
    // itself mean bytes: the int case has it and gives -12.
    constexpr unsigned utf8 = 45, bin = 63;
    // BIT bytes come with the highest first, so 02 05 is 2 * 256 + 5 = 517. 18446744073709551615
    // is above the signed 64-bit maximum and must not pass through a signed integer or a double.
    // TINYINT(1) stays a number, although BIT(1) is a boolean. Dates that are no real day, such as
    // 0000-00-00, keep their text instead of failing.
    const MyCase cases[] = {
        {"null", MYSQL_TYPE_LONG, 0, bin, 11, std::nullopt, {"null", "", "NULL"}},
        {"int", MYSQL_TYPE_LONG, 0, bin, 11, "-12", {"-12", "-12", "-12"}},
        {"tinyint(1) is an integer", MYSQL_TYPE_TINY, 0, bin, 1, "1", {"1", "1", "1"}},
        {"bigint unsigned max", MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG, bin, 20, "18446744073709551615",
         {"18446744073709551615", "18446744073709551615", "18446744073709551615"}},
        {"float widened", MYSQL_TYPE_FLOAT, 0, bin, 12, "0.1", {"0.10000000149011612", "0.10000000149011612", "0.10000000149011612"}},
        {"double", MYSQL_TYPE_DOUBLE, 0, bin, 22, "1234.5", {"1234.5", "1234.5", "1234.5"}},
        // A literal without exponent would be read as a DECIMAL and cut: far values keep one.
        {"double 1e300", MYSQL_TYPE_DOUBLE, 0, bin, 22, "1e300", {"1e+300", "1" + std::string(300, '0'), "1e+300"}},
        {"double 1.5e-7", MYSQL_TYPE_DOUBLE, 0, bin, 22, "1.5e-7", {"1.5e-7", "0.00000015", "1.5e-7"}},
        {"double 1e15", MYSQL_TYPE_DOUBLE, 0, bin, 22, "1e15",
         {"1000000000000000.0", "1000000000000000", "1000000000000000"}},
        {"bit(1) set", MYSQL_TYPE_BIT, UNSIGNED_FLAG, bin, 1, std::string("\x01", 1), {"true", "true", "true"}},
        {"bit(1) clear", MYSQL_TYPE_BIT, UNSIGNED_FLAG, bin, 1, std::string("\x00", 1), {"false", "false", "false"}},
        {"bit(10) keeps its bits", MYSQL_TYPE_BIT, UNSIGNED_FLAG, bin, 10, std::string("\x02\x05", 2), {"517", "517", "517"}},
        {"datetime", MYSQL_TYPE_DATETIME, 0, bin, 19, "2024-01-02 03:04:05",
         {"\"2024-01-02 03:04:05\"", "2024-01-02 03:04:05", "'2024-01-02 03:04:05'"}},
        {"datetime(6)", MYSQL_TYPE_DATETIME, 0, bin, 26, "2024-01-02 03:04:05.500000",
         {"\"2024-01-02 03:04:05.500\"", "2024-01-02 03:04:05.500", "'2024-01-02 03:04:05.500'"}},
        {"timestamp as date-time in UTC", MYSQL_TYPE_TIMESTAMP, 0, bin, 19, "2024-01-02 01:04:05",
         {"\"2024-01-02 01:04:05\"", "2024-01-02 01:04:05", "'2024-01-02 01:04:05'"}},
        {"zero date keeps its text", MYSQL_TYPE_DATE, 0, bin, 10, "0000-00-00",
         {"\"0000-00-00\"", "0000-00-00", "'0000-00-00'"}},
        {"date", MYSQL_TYPE_DATE, 0, bin, 10, "2024-02-29", {"\"2024-02-29\"", "2024-02-29", "'2024-02-29'"}},
        {"decimal", MYSQL_TYPE_NEWDECIMAL, 0, bin, 12, "1.50", {"\"1.50\"", "1.50", "1.50"}},
        {"varchar with quote", MYSQL_TYPE_VAR_STRING, 0, utf8, 80, "O'Brien", {"\"O'Brien\"", "O'Brien", "'O''Brien'"}},
        {"varchar with backslash", MYSQL_TYPE_VAR_STRING, 0, utf8, 80, "C:\\temp",
         {"\"C:\\\\temp\"", "C:\\temp", "'C:\\\\temp'"}},
        {"text with NUL", MYSQL_TYPE_BLOB, 0, utf8, 65535, std::string("a\0b", 3),
         {"\"a\\u0000b\"", std::string("a\0b", 3), "'a\\0b'"}},
        // The stock client reads scripts by lines and stops at Ctrl-Z: those are escaped.
        {"text with line breaks and Ctrl-Z", MYSQL_TYPE_BLOB, 0, utf8, 65535, "a\r\nb\x1a",
         {"\"a\\r\\nb\\u001a\"", "a\r\nb\x1a", "'a\\r\\nb\\Z'"}},
        {"enum", MYSQL_TYPE_STRING, ENUM_FLAG, utf8, 4, "red", {"\"red\"", "red", "'red'"}},
        {"blob as hex", MYSQL_TYPE_BLOB, BINARY_FLAG, bin, 65535, std::string("\x00\xff", 2),
         {"\"\\\\x00ff\"", "\\x00ff", "X'00ff'"}},
        {"varbinary as hex", MYSQL_TYPE_VAR_STRING, BINARY_FLAG, bin, 16, "AB", {"\"\\\\x4142\"", "\\x4142", "X'4142'"}},
        {"time keeps its text", MYSQL_TYPE_TIME, 0, bin, 10, "-01:02:03", {"\"-01:02:03\"", "-01:02:03", "'-01:02:03'"}},
        {"year keeps its text", MYSQL_TYPE_YEAR, UNSIGNED_FLAG, bin, 4, "2024", {"\"2024\"", "2024", "'2024'"}},
    };
    for (const auto& c : cases) {
        // The values go into RawColumn by position: name, type, flags, charset, length. Type,
        // flags and charset are all unsigned, so the compiler would not notice two of them
        // swapped.
        expect_forms(DatabaseType::MySql, c.what, RawColumn{"c", c.type, c.flags, c.charset, c.length}, c.bytes, c.want);
    }
}

// ---- SQLite ----

TEST(ExportConvertersTest, SqliteCellsFollowTheirStorageClass) {
    // In SQLite a value's type belongs to the cell and not to the column, so a case gives a
    // storage class and no column type. `bytes` counts for Text and Blob only.
    struct Case {
        const char* what;
        RawCell cell;
        std::string bytes;
        Forms want;
    };
    auto integer = [](std::int64_t v) {
        RawCell c;
        c.storage = RawCell::Storage::Integer;
        c.integer = v;
        return c;
    };
    auto real = [](double v) {
        RawCell c;
        c.storage = RawCell::Storage::Real;
        c.real = v;
        return c;
    };
    // `text` and `blob` are patterns that several cases copy; they get their bytes in the loop
    // below.
    RawCell text = text_cell();
    RawCell blob;
    blob.storage = RawCell::Storage::Blob;
    const double inf = std::numeric_limits<double>::infinity();
    // Text stored in an INTEGER column stays text, so "12" is quoted in JSON and in SQL. SQLite
    // has no literal for infinity, but 9e999 is too large for a double and is read as one. A
    // string literal cannot carry a NUL, so "a\0b" is written as its bytes 61 00 62 and cast back
    // to TEXT.
    const Case cases[] = {
        {"null", null_cell(), "", {"null", "", "NULL"}},
        {"integer", integer(-5), "", {"-5", "-5", "-5"}},
        {"text 12 in an INTEGER column", text, "12", {"\"12\"", "12", "'12'"}},
        {"real", real(2.5), "", {"2.5", "2.5", "2.5"}},
        // A whole REAL keeps its point in SQL, so it loads back as a REAL, not an INTEGER.
        {"real whole", real(3), "", {"3.0", "3", "3.0"}},
        {"real negative zero", real(-0.0), "", {"-0.0", "-0", "-0.0"}},
        {"real large", real(1e20), "", {"1e+20", "100000000000000000000", "100000000000000000000.0"}},
        {"real infinity", real(inf), "", {"null", "inf", "9e999"}},
        {"real -infinity", real(-inf), "", {"null", "-inf", "-9e999"}},
        {"blob as hex", blob, std::string("\x01\xab", 2), {"\"\\\\x01ab\"", "\\x01ab", "X'01ab'"}},
        {"text with quote and backslash", text, "it's C:\\x", {"\"it's C:\\\\x\"", "it's C:\\x", "'it''s C:\\x'"}},
        {"text with NUL", text, std::string("a\0b", 3), {"\"a\\u0000b\"", std::string("a\0b", 3), "CAST(X'610062' AS TEXT)"}},
    };
    for (const auto& c : cases) {
        // The cases are const, so the cell is copied before it is pointed at its bytes. This is
        // done here and not in the table because the strings have their final address only once
        // the array is built.
        RawCell cell = c.cell;
        cell.data = c.bytes.data();
        cell.size = c.bytes.size();
        // The column has a name and nothing else, so whatever tells these cells apart has to come
        // from their storage.
        Forms got = forms_of(DatabaseType::Sqlite, RawColumn{"c"}, cell);
        EXPECT_EQ(got.json, c.want.json) << c.what;
        EXPECT_EQ(got.csv, c.want.csv) << c.what;
        EXPECT_EQ(got.sql, c.want.sql) << c.what;
    }
}

// ---- numbers ----

TEST(ExportConvertersTest, NumberTexts) {
    struct Case {
        double v;
        // Null where the positional text would have hundreds of digits, as for -2.5e300; such a
        // value is checked only by reading its text back.
        const char* positional;
        const char* json;
    };
    // The rows sit on both sides of the points where JSON changes to an exponent: 1e15 is written
    // out and gets ".0", 1e16 becomes 1e+16; 0.00001 is written out, 0.0000015 becomes 1.5e-6. The
    // positional form never changes over. Both use the shortest digits that give the same double
    // back, so 123456789012345680 ends in a zero instead of the double's exact digits.
    const Case cases[] = {
        {1.0, "1", "1.0"},
        {1234.5, "1234.5", "1234.5"},
        {0.001234, "0.001234", "0.001234"},
        {1e16, "10000000000000000", "1e+16"},
        {1e15, "1000000000000000", "1000000000000000.0"},
        {1.5e-6, "0.0000015", "1.5e-6"},
        {1e-5, "0.00001", "0.00001"},
        {0.0, "0", "0.0"},
        {-0.0, "-0", "-0.0"},
        {-2.5e300, nullptr, "-2.5e+300"},
        {123456789012345680.0, "123456789012345680", "1.2345678901234568e+17"},
        {static_cast<double>(0.1f), "0.10000000149011612", "0.10000000149011612"},
        {5e-324, nullptr, "5e-324"},
    };
    for (const auto& c : cases) {
        // The functions add to the end of a string, so each value needs fresh ones.
        std::string p, j;
        append_float_text(p, c.v);
        append_json_double(j, c.v);
        // The sign of zero is checked by this text alone: -0.0 and 0.0 compare equal, so the
        // read-back below would accept a lost minus.
        if (c.positional) {
            EXPECT_EQ(p, c.positional) << c.json;
        }
        EXPECT_EQ(j, c.json);
        // The positional text reads back as the same value.
        EXPECT_EQ(std::strtod(p.c_str(), nullptr), c.v) << p;
    }
    // NaN is not equal to itself, so it would fail the read-back check of the loop; the three
    // special values are compared as text only.
    std::string nan, inf, ninf;
    append_float_text(nan, std::nan(""));
    append_float_text(inf, HUGE_VAL);
    append_float_text(ninf, -HUGE_VAL);
    EXPECT_EQ(nan + " " + inf + " " + ninf, "NaN inf -inf");
}

// ---- whole rows ----

TEST(ExportConvertersTest, InsertStatements) {
    FakeRow pg;
    RawCell one = text_cell();
    pg.add(RawColumn{"id", 23}, one, "1");
    pg.add(RawColumn{"name", 25}, text_cell(), "x");
    // A double quote inside a name is doubled, so my"table stays one identifier. The id has an
    // integer type and is written without quotes.
    EXPECT_EQ(postgres_row_to_sql(pg, "my\"table"), "INSERT INTO \"my\"\"table\" (\"id\", \"name\") VALUES (1, 'x');\n");
    // The same row gives '1' here: the SQLite converter goes by the cell's Text storage and not by
    // the type number 23. The name a.b is quoted as a whole, so it means one table and not a table
    // b in a schema a.
    EXPECT_EQ(sqlite_row_to_sql(pg, "a.b"), "INSERT INTO \"a.b\" (\"id\", \"name\") VALUES ('1', 'x');\n");

    FakeRow my;
    my.add(RawColumn{"id", MYSQL_TYPE_LONG, 0, 63, 11}, text_cell(), "1");
    my.add(RawColumn{"na`me", MYSQL_TYPE_VAR_STRING, 0, 45, 80}, text_cell(), "x");
    // MySQL names are quoted with backticks, and a backtick inside a name is doubled, for tables
    // and columns alike.
    EXPECT_EQ(mysql_row_to_sql(my, "t`q"), "INSERT INTO `t``q` (`id`, `na``me`) VALUES (1, 'x');\n");

    FakeRow empty;
    EXPECT_EQ(postgres_row_to_sql(empty, "t"), "INSERT INTO \"t\" () VALUES ();\n");
}

TEST(ExportConvertersTest, CellFunctionsByIndex) {
    FakeRow r;
    r.add(RawColumn{"n", 701}, text_cell(), "NaN");
    r.add(RawColumn{"i", 20}, text_cell(), "42");
    // NaN has no JSON form and comes back as the empty alternative, the same as NULL, while the
    // text function below still tells "NaN".
    EXPECT_TRUE(std::holds_alternative<std::monostate>(postgres_row_to_json(r, 0)));
    // std::get throws when the variant holds another type, so this checks that the number arrived
    // as a signed integer as well as its value.
    EXPECT_EQ(std::get<std::int64_t>(postgres_row_to_json(r, 1)), 42);
    EXPECT_EQ(postgres_row_to_string(r, 0), "NaN");
    // An index past the row finds no value.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(postgres_row_to_json(r, 2)));
    // An index past the row throws nothing, and its text is the same as that of NULL.
    EXPECT_EQ(postgres_row_to_string(r, 2), "");

    FakeRow m;
    m.add(RawColumn{"u", MYSQL_TYPE_LONGLONG, UNSIGNED_FLAG, 63, 20}, text_cell(), "18446744073709551615");
    // This value does not fit the signed alternative, so unsigned columns need std::uint64_t to
    // reach JSON without loss.
    EXPECT_EQ(std::get<std::uint64_t>(mysql_row_to_json(m, 0)), 18446744073709551615ULL);
    EXPECT_EQ(mysql_row_to_string(m, 0), "18446744073709551615");

    FakeRow s;
    RawCell b;
    b.storage = RawCell::Storage::Blob;
    // A byte below 0x10 shows whether the leading zero is kept: each byte must give two hex
    // digits.
    s.add(RawColumn{"b"}, b, "\x0f");
    // The value holds a single backslash. It is doubled only when append_json_value writes it as
    // JSON text, as the blob cases above expect.
    EXPECT_EQ(std::get<std::string>(sqlite_row_to_json(s, 0)), "\\x0f");
    EXPECT_EQ(sqlite_row_to_string(s, 0), "\\x0f");
}

}  // namespace
}  // namespace tavrino::exporter
