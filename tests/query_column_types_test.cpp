// The type names the runner reports per result column, from each client library's type
// information; the cell rules are chosen by these names.
#include <gtest/gtest.h>

#include "core/query_engine/runner.hpp"
#include "query_fixture.hpp"

namespace tavrino {
namespace {

// Creates a table with one column per listed SQL type, selects from it while it is empty, and
// compares the reported type names with the expected ones. NamesOnly collects the column
// descriptions during the run, and check compares them by position once the run is over. With no
// rows in the table, the names must come from the description of the result, not from cell values.
struct NamesOnly : ResultVisitor {
    std::vector<ResultColumn> cols;
    void on_columns(const std::vector<ResultColumn>& c) override {
        // Keeps the first non-empty column list, so a later call cannot replace what check
        // compares.
        if (cols.empty()) cols = c;
    }
    bool on_row(Row&&) override { return true; }
};

struct Col {
    const char* definition;
    const char* type_name;
};

// The parameter q is the identifier quote of the kind: a double quote for PostgreSQL and SQLite, a
// backtick for MySQL. The function returns void because ASSERT_EQ leaves it with a plain return.
void check(DatabaseType kind, const std::vector<Col>& cols, const std::string& q) {
    test::QueryFixture f;
    std::string conn = f.add(kind);
    std::string table = test::unique_table("coltypes");
    std::string create = "CREATE TABLE " + table + " (";
    for (std::size_t i = 0; i < cols.size(); ++i) {
        // Columns are named by position, so two entries starting with int8 and integer give "c0"
        // int8, "c1" integer.
        create += (i ? ", " : "") + q + "c" + std::to_string(i) + q + " " + cols[i].definition;
    }
    f.must(conn, create + ")");
    PoolHandle pool = f.h.state->connection_manager->find_pool(Uuid::parse(conn));
    NamesOnly v;
    run_sql_text(pool, "SELECT * FROM " + table, v);
    // Stops here on a different count, since the loop below indexes both lists by the same i.
    ASSERT_EQ(v.cols.size(), cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i) {
        EXPECT_EQ(v.cols[i].name, "c" + std::to_string(i));
        EXPECT_EQ(v.cols[i].type_name, cols[i].type_name) << cols[i].definition;
    }
    f.must(conn, "DROP TABLE " + table);
}

// PostgreSQL reports its internal names whatever spelling the definition used: integer comes back
// as int4 and char(2) as bpchar. Array types keep their brackets.
TEST(QueryColumnTypes, Postgres) {
    TAVRINO_REQUIRE_KIND(DatabaseType::Postgres);
    check(DatabaseType::Postgres,
          {{"int8", "int8"}, {"integer", "int4"}, {"smallint", "int2"}, {"numeric(10,2)", "numeric"},
           {"real", "float4"}, {"double precision", "float8"}, {"varchar(5)", "varchar"}, {"char(2)", "bpchar"},
           {"text", "text"}, {"jsonb", "jsonb"}, {"uuid", "uuid"}, {"bytea", "bytea"},
           {"timestamp with time zone", "timestamptz"}, {"timestamp", "timestamp"}, {"interval", "interval"},
           {"point", "point"}, {"int4[]", "int4[]"}, {"text[]", "text[]"}, {"bit(4)", "bit"}, {"boolean", "bool"}},
          "\"");
}

// The display width decides between two names here: TINYINT(1) is reported as boolean, TINYINT(4)
// as tinyint. Text and binary types of the same family, such as TEXT and BLOB, must also stay
// apart.
TEST(QueryColumnTypes, MySql) {
    TAVRINO_REQUIRE_KIND(DatabaseType::MySql);
    check(DatabaseType::MySql,
          {{"BIGINT UNSIGNED", "bigint unsigned"}, {"INT", "int"}, {"TINYINT(1)", "boolean"}, {"TINYINT(4)", "tinyint"},
           {"DECIMAL(10,2)", "decimal"}, {"FLOAT", "float"}, {"DOUBLE", "double"}, {"VARCHAR(5)", "varchar"},
           {"CHAR(2)", "char"}, {"TEXT", "text"}, {"JSON", "json"}, {"BINARY(16)", "binary"},
           {"VARBINARY(8)", "varbinary"}, {"BLOB", "blob"}, {"DATETIME(6)", "datetime"},
           {"TIMESTAMP NULL", "timestamp"}, {"DATE", "date"}, {"TIME", "time"}, {"YEAR", "year"}, {"BIT(3)", "bit"},
           {"ENUM('a')", "enum"}},
          "`");
}

// Needs no server check because SQLite runs inside the test process. Several declared types share
// one name, as BIGINT and INTEGER do, while BOOLEAN, DATE and DATETIME keep their own.
TEST(QueryColumnTypes, Sqlite) {
    check(DatabaseType::Sqlite,
          {{"INTEGER", "integer"}, {"BIGINT", "integer"}, {"VARCHAR(20)", "text"}, {"TEXT", "text"},
           {"REAL", "real"}, {"DOUBLE", "real"}, {"BLOB", "blob"}, {"BOOLEAN", "boolean"}, {"DATETIME", "datetime"},
           {"DATE", "date"}, {"DECIMAL(10,2)", "numeric"}, {"", "null"}},
          "\"");
}

}  // namespace
}  // namespace tavrino
