// The SQL texts the core builds: quoting, filters, sorting, page and count statements.
#include <gtest/gtest.h>

#include "core/dialect/dialect.hpp"
#include "core/query_engine/query_engine.hpp"

namespace tavrino {
namespace {

// Builds a filter with a fixed id, because the clause tests look only at column, operator, value
// and the enabled flag.
FilterConfig filter(std::string column, std::string op, std::string value, bool enabled = true) {
    return FilterConfig{"f", std::move(column), std::move(op), std::move(value), enabled};
}

// One input with the two texts expected for it: as an identifier, and as a string literal.
struct QuoteCase {
    const char* dialect;
    const char* input;
    const char* identifier;
    const char* literal;
};

// Identifiers double only the quote character of their own dialect. The name a"b becomes "a""b" on
// Postgres but `a"b` on MySQL, where the double quote is an ordinary character.
TEST(Quoting, IdentifiersAndLiteralsPerDialect) {
    const QuoteCase cases[] = {
        {"postgres", "name", "\"name\"", "'name'"},
        {"postgres", "", "\"\"", "''"},
        {"postgres", "a\"b", "\"a\"\"b\"", "'a\"b'"},
        {"postgres", "it's", "\"it's\"", "'it''s'"},
        {"postgres", "a`b", "\"a`b\"", "'a`b'"},
        // A backslash makes an escape string, so the server setting cannot change its meaning.
        {"postgres", "a\\b", "\"a\\b\"", "E'a\\\\b'"},
        {"postgres", "\\'; DROP TABLE v; --", "\"\\'; DROP TABLE v; --\"", "E'\\\\''; DROP TABLE v; --'"},
        {"sqlite", "a\"b", "\"a\"\"b\"", "'a\"b'"},
        {"sqlite", "a\\b'", "\"a\\b'\"", "'a\\b'''"},
        {"mysql", "name", "`name`", "'name'"},
        {"mysql", "a`b", "`a``b`", "'a`b'"},
        {"mysql", "a\"b", "`a\"b`", "'a\"b'"},
        {"mysql", "a\\b'", "`a\\b'`", "'a\\\\b'''"},
        {"mysql", "", "``", "''"},
        // Only the exact name "mysql" selects backticks.
        {"MySQL", "a`b", "\"a`b\"", "'a`b'"},
    };
    for (const auto& c : cases) {
        // The trace names dialect and input, since a failing comparison in the loop would not tell
        // which row it came from.
        SCOPED_TRACE(std::string(c.dialect) + " " + c.input);
        EXPECT_EQ(quote_identifier(c.input, c.dialect), c.identifier);
        // A single quote is doubled in every dialect, while a backslash is treated by kind:
        // Postgres doubles it and adds the E prefix, MySQL doubles it, SQLite leaves it alone. The
        // input a\b' gives 'a\b''' on SQLite and 'a\\b''' on MySQL.
        EXPECT_EQ(quote_literal(c.input, c.dialect), c.literal);
    }
}

// One operator and value with the whole clause expected in each dialect. The column is c in all
// rows, so the differences come from the operator, the value and the quoting.
struct WhereCase {
    const char* op;
    const char* value;
    const char* postgres;
    const char* mysql;
    const char* sqlite;
};

// Postgres casts the column to text for the LIKE family, because LIKE has no form for numbers or
// dates there. ILIKE exists only on Postgres, so the other two fall back to LIKE. Values are
// quoted as text even for comparisons, which leaves the conversion to the server.
TEST(WhereClause, OneConditionPerOperatorAndDialect) {
    const WhereCase cases[] = {
        {"=", "5", "WHERE \"c\" = '5'", "WHERE `c` = '5'", "WHERE \"c\" = '5'"},
        {"!=", "5", "WHERE \"c\" != '5'", "WHERE `c` != '5'", "WHERE \"c\" != '5'"},
        {">", "5", "WHERE \"c\" > '5'", "WHERE `c` > '5'", "WHERE \"c\" > '5'"},
        {"<", "5", "WHERE \"c\" < '5'", "WHERE `c` < '5'", "WHERE \"c\" < '5'"},
        {">=", "5", "WHERE \"c\" >= '5'", "WHERE `c` >= '5'", "WHERE \"c\" >= '5'"},
        {"<=", "5", "WHERE \"c\" <= '5'", "WHERE `c` <= '5'", "WHERE \"c\" <= '5'"},
        {"LIKE", "ab", "WHERE \"c\"::text LIKE '%ab%'", "WHERE `c` LIKE '%ab%'", "WHERE \"c\" LIKE '%ab%'"},
        {"Contains", "ab", "WHERE \"c\"::text LIKE '%ab%'", "WHERE `c` LIKE '%ab%'", "WHERE \"c\" LIKE '%ab%'"},
        {"Starts With", "ab", "WHERE \"c\"::text LIKE 'ab%'", "WHERE `c` LIKE 'ab%'", "WHERE \"c\" LIKE 'ab%'"},
        {"Ends With", "ab", "WHERE \"c\"::text LIKE '%ab'", "WHERE `c` LIKE '%ab'", "WHERE \"c\" LIKE '%ab'"},
        // "contains (case-insensitive)": anywhere in the text, on every kind.
        {"ILIKE", "ab", "WHERE \"c\"::text ILIKE '%ab%'", "WHERE `c` LIKE '%ab%'", "WHERE \"c\" LIKE '%ab%'"},
        {"IN", "1,2, 3", "WHERE \"c\" IN ('1', '2', '3')", "WHERE `c` IN ('1', '2', '3')",
         "WHERE \"c\" IN ('1', '2', '3')"},
        {"IN", " 7 ", "WHERE \"c\" IN ('7')", "WHERE `c` IN ('7')", "WHERE \"c\" IN ('7')"},
        {"IN", "", "WHERE \"c\" IN ('')", "WHERE `c` IN ('')", "WHERE \"c\" IN ('')"},
        {"IN", "a,", "WHERE \"c\" IN ('a', '')", "WHERE `c` IN ('a', '')", "WHERE \"c\" IN ('a', '')"},
        {"IN", "o'k), x", "WHERE \"c\" IN ('o''k)', 'x')", "WHERE `c` IN ('o''k)', 'x')",
         "WHERE \"c\" IN ('o''k)', 'x')"},
        // White space around an item is any Unicode white space (no-break, em and ideographic
        // spaces, line separator); inside an item it stays.
        {"IN", "1,\u00a02\u2003,\u30003\u2028", "WHERE \"c\" IN ('1', '2', '3')", "WHERE `c` IN ('1', '2', '3')",
         "WHERE \"c\" IN ('1', '2', '3')"},
        {"IN", "a\u00a0b, c d", "WHERE \"c\" IN ('a\u00a0b', 'c d')", "WHERE `c` IN ('a\u00a0b', 'c d')",
         "WHERE \"c\" IN ('a\u00a0b', 'c d')"},
        {"IS NULL", "ignored", "WHERE \"c\" IS NULL", "WHERE `c` IS NULL", "WHERE \"c\" IS NULL"},
        {"IS NOT NULL", "x'", "WHERE \"c\" IS NOT NULL", "WHERE `c` IS NOT NULL", "WHERE \"c\" IS NOT NULL"},
        // Operators are compared exactly; anything else is an equality.
        {"like", "ab", "WHERE \"c\" = 'ab'", "WHERE `c` = 'ab'", "WHERE \"c\" = 'ab'"},
        {"", "ab", "WHERE \"c\" = 'ab'", "WHERE `c` = 'ab'", "WHERE \"c\" = 'ab'"},
        {"contains", "ab", "WHERE \"c\" = 'ab'", "WHERE `c` = 'ab'", "WHERE \"c\" = 'ab'"},
        // Wildcards in a value keep their meaning.
        {"Contains", "5%_", "WHERE \"c\"::text LIKE '%5%_%'", "WHERE `c` LIKE '%5%_%'", "WHERE \"c\" LIKE '%5%_%'"},
        // Quotes and backslashes in values.
        {"=", "it's", "WHERE \"c\" = 'it''s'", "WHERE `c` = 'it''s'", "WHERE \"c\" = 'it''s'"},
        {"=", "a\\b", "WHERE \"c\" = E'a\\\\b'", "WHERE `c` = 'a\\\\b'", "WHERE \"c\" = 'a\\b'"},
        {"Starts With", "a\\", "WHERE \"c\"::text LIKE E'a\\\\%'", "WHERE `c` LIKE 'a\\\\%'", "WHERE \"c\" LIKE 'a\\%'"},
        {"IN", "a\\,b'", "WHERE \"c\" IN (E'a\\\\', 'b''')", "WHERE `c` IN ('a\\\\', 'b''')",
         "WHERE \"c\" IN ('a\\', 'b''')"},
        {"=", "\\'; DROP TABLE victim; --", "WHERE \"c\" = E'\\\\''; DROP TABLE victim; --'",
         "WHERE `c` = '\\\\''; DROP TABLE victim; --'", "WHERE \"c\" = '\\''; DROP TABLE victim; --'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("operator '") + c.op + "' value '" + c.value + "'");
        std::vector<FilterConfig> fs{filter("c", c.op, c.value)};
        EXPECT_EQ(QueryEngine::build_where_clause(fs, "postgres"), c.postgres);
        EXPECT_EQ(QueryEngine::build_where_clause(fs, "mysql"), c.mysql);
        EXPECT_EQ(QueryEngine::build_where_clause(fs, "sqlite"), c.sqlite);
    }
}

TEST(WhereClause, EnabledFiltersJoinInOrderAndDisabledOnesLeaveNoTrace) {
    // The disabled filter stands between two enabled ones, where a builder that joined before
    // filtering would leave a doubled or dangling AND.
    std::vector<FilterConfig> fs{filter("a", "=", "1"), filter("skip", "=", "x", false), filter("b", "IS NULL", "")};
    EXPECT_EQ(QueryEngine::build_where_clause(fs, "postgres"), "WHERE \"a\" = '1' AND \"b\" IS NULL");
    EXPECT_EQ(QueryEngine::build_where_clause(fs, "mysql"), "WHERE `a` = '1' AND `b` IS NULL");

    // No filters, or only disabled ones, give an empty text and not a bare WHERE, so the result
    // can be put into a statement as it is.
    EXPECT_EQ(QueryEngine::build_where_clause({}, "postgres"), "");
    EXPECT_EQ(QueryEngine::build_where_clause({filter("a", "=", "1", false), filter("b", "=", "2", false)}, "sqlite"),
              "");
}

TEST(WhereClause, ColumnNamesAreQuotedWithTheirQuoteDoubled) {
    // The name holds both quote characters, so each dialect has one to double and one to leave:
    // we"ird`col becomes "we""ird`col" on Postgres and `we"ird``col` on MySQL.
    std::vector<FilterConfig> fs{filter("we\"ird`col", "=", "v")};
    EXPECT_EQ(QueryEngine::build_where_clause(fs, "postgres"), "WHERE \"we\"\"ird`col\" = 'v'");
    EXPECT_EQ(QueryEngine::build_where_clause(fs, "sqlite"), "WHERE \"we\"\"ird`col\" = 'v'");
    EXPECT_EQ(QueryEngine::build_where_clause(fs, "mysql"), "WHERE `we\"ird``col` = 'v'");
}

// Column and direction are optional because a missing column and an empty one differ: without a
// column there is no clause at all, while an empty name is still quoted and sorted by.
struct OrderCase {
    std::optional<std::string> column;
    std::optional<std::string> direction;
    const char* postgres;
    const char* mysql;
};

// Only the exact word DESC sorts downwards. Other case, a leading space or an unknown word falls
// back to ASC and never reaches the SQL text, so the direction cannot carry SQL of its own.
TEST(OrderClause, DirectionWords) {
    const OrderCase cases[] = {
        {std::nullopt, std::nullopt, "", ""},
        {std::nullopt, "DESC", "", ""},
        {"id", std::nullopt, "ORDER BY \"id\" ASC", "ORDER BY `id` ASC"},
        {"id", "ASC", "ORDER BY \"id\" ASC", "ORDER BY `id` ASC"},
        {"id", "DESC", "ORDER BY \"id\" DESC", "ORDER BY `id` DESC"},
        {"id", "desc", "ORDER BY \"id\" ASC", "ORDER BY `id` ASC"},
        {"id", "Desc", "ORDER BY \"id\" ASC", "ORDER BY `id` ASC"},
        {"id", " DESC", "ORDER BY \"id\" ASC", "ORDER BY `id` ASC"},
        {"id", "sideways", "ORDER BY \"id\" ASC", "ORDER BY `id` ASC"},
        {"", "DESC", "ORDER BY \"\" DESC", "ORDER BY `` DESC"},
        {"a\"b`c", "DESC", "ORDER BY \"a\"\"b`c\" DESC", "ORDER BY `a\"b``c` DESC"},
    };
    for (const auto& c : cases) {
        // The placeholder keeps a missing value apart from an empty one in the trace.
        SCOPED_TRACE(c.column.value_or("<none>") + " / " + c.direction.value_or("<none>"));
        EXPECT_EQ(QueryEngine::build_order_clause(c.column, c.direction, "postgres"), c.postgres);
        // SQLite quotes names with double quotes as Postgres does, so both share one expected
        // text.
        EXPECT_EQ(QueryEngine::build_order_clause(c.column, c.direction, "sqlite"), c.postgres);
        EXPECT_EQ(QueryEngine::build_order_clause(c.column, c.direction, "mysql"), c.mysql);
    }
}

TEST(OrderClause, KeyOrderNamesEveryColumnAscending) {
    using dialect::Kind;
    // A table without key columns gets no clause, not an ORDER BY with nothing after it.
    EXPECT_EQ(dialect::key_order_clause({}, Kind::Postgres), "");
    EXPECT_EQ(dialect::key_order_clause({"id"}, Kind::Sqlite), "ORDER BY \"id\" ASC");
    EXPECT_EQ(dialect::key_order_clause({"b", "a\"x`"}, Kind::Postgres), "ORDER BY \"b\" ASC, \"a\"\"x`\" ASC");
    // The name a"x` ends in three backticks on MySQL: the one in the name doubled, then the
    // closing quote.
    EXPECT_EQ(dialect::key_order_clause({"b", "a\"x`"}, Kind::MySql), "ORDER BY `b` ASC, `a\"x``` ASC");
}

TEST(TableStatements, PageAndCountTexts) {
    // The filter and sort texts are joined with a space each even when empty, which leaves three
    // spaces before LIMIT. The comparison is exact, so a change in spacing fails here too.
    EXPECT_EQ(table_page_sql("t", "", "", 100, 0, "postgres"), "SELECT * FROM \"t\"   LIMIT 100 OFFSET 0;");
    EXPECT_EQ(table_page_sql("t", "", "", 100, 0, "sqlite"), "SELECT * FROM \"t\"   LIMIT 100 OFFSET 0;");
    EXPECT_EQ(table_page_sql("t", "", "", 100, 0, "mysql"), "SELECT * FROM `t`   LIMIT 100 OFFSET 0;");
    // 4294967295 is the largest 32-bit unsigned value. It must be printed as it is, not as a
    // negative number or cut short.
    EXPECT_EQ(table_page_sql("a\"b", "WHERE \"x\" = '1'", "ORDER BY \"x\" DESC", 4294967295u, 200, "postgres"),
              "SELECT * FROM \"a\"\"b\" WHERE \"x\" = '1' ORDER BY \"x\" DESC LIMIT 4294967295 OFFSET 200;");
    // A limit of zero is written as LIMIT 0 and is not taken to mean no limit.
    EXPECT_EQ(table_page_sql("a`b", "", "ORDER BY `x` ASC", 0, 7, "mysql"),
              "SELECT * FROM `a``b`  ORDER BY `x` ASC LIMIT 0 OFFSET 7;");

    // The count text keeps the space for the absent filter, so it stands before the semicolon.
    EXPECT_EQ(table_count_sql("t", "", "postgres"), "SELECT COUNT(*) FROM \"t\" ;");
    EXPECT_EQ(table_count_sql("t", "", "mysql"), "SELECT COUNT(*) FROM `t` ;");
    EXPECT_EQ(table_count_sql("a\"b", "WHERE \"x\" = '1'", "sqlite"),
              "SELECT COUNT(*) FROM \"a\"\"b\" WHERE \"x\" = '1';");
}

}  // namespace
}  // namespace tavrino

namespace tavrino {
namespace {

// A statement as typed and the paged statement expected from it for limit 5 and offset 10.
struct PageCase {
    dialect::Kind kind;
    const char* sql;
    const char* page;
};

// A page is appended unless the statement limits itself at its top level; literals, quoted
// names, comments and nested queries do not count.
TEST(PageQuery, AppendedUnlessTheStatementLimitsItself) {
    using dialect::Kind;
    // Trailing semicolons and spaces are dropped before the page is added. A statement ending in a
    // line comment needs a line break first, or the added LIMIT would become part of the comment.
    // A statement with its own limit is wrapped as a subquery, so the page counts within its rows:
    // LIMIT 3 with offset 10 leaves none. FOR UPDATE and a second statement also lead to wrapping.
    const PageCase cases[] = {
        {Kind::MySql, "SELECT id FROM t ORDER BY h;; ", "SELECT id FROM t ORDER BY h LIMIT 5 OFFSET 10"},
        {Kind::Postgres, "SELECT id FROM t -- last", "SELECT id FROM t -- last\n LIMIT 5 OFFSET 10"},
        {Kind::Postgres, "SELECT id FROM t LIMIT 3", "SELECT * FROM (SELECT id FROM t LIMIT 3) AS __tavrino_q LIMIT 5 OFFSET 10"},
        {Kind::Sqlite, "select id from t limit 3 offset 1",
         "SELECT * FROM (select id from t limit 3 offset 1) AS __tavrino_q LIMIT 5 OFFSET 10"},
        {Kind::Postgres, "SELECT * FROM t FOR UPDATE", "SELECT * FROM (SELECT * FROM t FOR UPDATE) AS __tavrino_q LIMIT 5 OFFSET 10"},
        {Kind::Postgres, "SELECT 1; SELECT 2", "SELECT * FROM (SELECT 1; SELECT 2) AS __tavrino_q LIMIT 5 OFFSET 10"},
        {Kind::MySql, "SELECT * FROM (SELECT id FROM t LIMIT 2) x", "SELECT * FROM (SELECT id FROM t LIMIT 2) x LIMIT 5 OFFSET 10"},
        {Kind::Postgres, "SELECT 'limit', \"limit\" FROM t", "SELECT 'limit', \"limit\" FROM t LIMIT 5 OFFSET 10"},
        {Kind::MySql, "SELECT `limit`, 'it\\'s limit' FROM t # limit", "SELECT `limit`, 'it\\'s limit' FROM t # limit\n LIMIT 5 OFFSET 10"},
        {Kind::Postgres, "SELECT E'\\' limit', $q$ limit $q$ /* limit */ FROM t",
         "SELECT E'\\' limit', $q$ limit $q$ /* limit */ FROM t LIMIT 5 OFFSET 10"},
        {Kind::Postgres, "SELECT substring(s FOR 2) FROM t", "SELECT substring(s FOR 2) FROM t LIMIT 5 OFFSET 10"},
        // The "--" of an expression still puts the parenthesis on a line of its own: harmless.
        {Kind::MySql, "SELECT 5--3 FROM t LIMIT 1", "SELECT * FROM (SELECT 5--3 FROM t LIMIT 1\n) AS __tavrino_q LIMIT 5 OFFSET 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // The braces are limit 5, then offset 10.
        EXPECT_EQ(dialect::page_query(c.sql, {5, 10}, c.kind), c.page);
    }
    // Both result columns are called id, and duplicate names can make a wrapped query ambiguous or
    // refused. Naming them c1 and c2 avoids that, so the caller has to pass the column count, here
    // 2. The semicolon is removed because the text goes inside parentheses.
    EXPECT_EQ(dialect::count_with_column_names("SELECT a.id, b.id FROM a, b;", 2),
              "WITH __tavrino_count_q(c1, c2) AS (SELECT a.id, b.id FROM a, b) SELECT COUNT(*) FROM __tavrino_count_q");
}

TEST(TableName, SchemaQualifiedOnPostgresOnly) {
    using dialect::Kind;
    // Schema and table are quoted separately. Quoting them as one name would make the dot part of
    // the name.
    EXPECT_EQ(dialect::table_name("t", std::string("au\"dit"), Kind::Postgres), "\"au\"\"dit\".\"t\"");
    EXPECT_EQ(dialect::table_name("t", std::nullopt, Kind::Postgres), "\"t\"");
    // The schema is dropped without an error on MySQL, and on SQLite below.
    EXPECT_EQ(dialect::table_name("t", std::string("audit"), Kind::MySql), "`t`");
    EXPECT_EQ(dialect::table_name("t", std::string("audit"), Kind::Sqlite), "\"t\"");
}

}  // namespace
}  // namespace tavrino
