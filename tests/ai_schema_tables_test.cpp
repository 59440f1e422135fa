// The assistant's catalog read of a fresh database of each kind: tables and views with their
// columns, types, nullability, defaults and primary keys, in the loader's order.
#include <gtest/gtest.h>

#include "catalog_db_fixture.hpp"
#include "core/query_engine/query_engine.hpp"

namespace tavrino::test {
namespace {

// Calls the engine directly on the harness's connection manager, without going through a command.
// The database must have been connected first, or the lookup of its id fails with the "Connection
// not found" error tested below.
std::vector<AiSchemaTable> load(TestDb& db) {
    return QueryEngine::get_ai_schema_tables(*db.h.state->connection_manager, Uuid::parse(db.id()));
}

// "name type [pk] [null] [=default]" per column, one line per table: "[view ]display: columns".
std::string describe(const std::vector<AiSchemaTable>& tables) {
    std::string out;
    for (const auto& t : tables) {
        out += t.is_view ? "view " : "";
        // An absent schema prints as "-", which keeps it distinct from an empty one, which would
        // print as nothing before the dot.
        out += t.schema ? *t.schema + "." : "-.";
        out += t.name + ":";
        for (const auto& c : t.columns) {
            out += " " + c.name + " " + c.data_type;
            if (c.is_primary_key) out += " pk";
            if (c.is_nullable) out += " null";
            if (c.default_value) out += " =" + *c.default_value;
            // No expected text below contains this mark, so a column that unexpectedly arrives
            // with a comment fails the comparison.
            if (c.comment) out += " comment!";
        }
        out += "\n";
    }
    return out;
}

class AiSchemaTablesEveryKind : public EveryKind {};

TEST_P(AiSchemaTablesEveryKind, EmptyDatabaseGivesAnEmptyList) {
    TestDb db(GetParam());
    db.connect();
    EXPECT_TRUE(load(db).empty());
}

TEST_P(AiSchemaTablesEveryKind, UnknownConnectionIsNotFound) {
    Harness h;
    try {
        QueryEngine::get_ai_schema_tables(*h.state->connection_manager, Uuid::random_v4());
        // Reached only when the call returns normally. An exception of a type other than Error is
        // not caught here and fails the test through the framework.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Connection not found");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AiSchemaTablesEveryKind,
                         ::testing::Values(Kind::Postgres, Kind::MySql, Kind::Sqlite), param_name);

TEST(AiSchemaTables, PostgresSchemasViewsAndKeys) {
    if (!TestDb::available(Kind::Postgres)) GTEST_SKIP() << "servers not running";
    TestDb db(Kind::Postgres);
    db.admin(
        "CREATE SCHEMA \"Zeta\"; CREATE SCHEMA alpha;"
        "CREATE TABLE public.orders (id serial PRIMARY KEY, note text, qty integer NOT NULL DEFAULT 1);"
        "CREATE TABLE alpha.pairs (a integer, b varchar(10), c boolean, PRIMARY KEY (a, b));"
        "CREATE TABLE \"Zeta\".\"Upper\" (x numeric(10,2));"
        "CREATE VIEW public.big_orders AS SELECT id, qty FROM public.orders WHERE qty > 10;");
    db.connect();
    // "Zeta" comes before "alpha" because names sort by byte, capitals first. Type names come
    // without length or precision: varchar(10) reads "character varying" and numeric(10,2) reads
    // "numeric". The view's columns are nullable and have no defaults, even where the base table
    // has NOT NULL and DEFAULT.
    EXPECT_EQ(describe(load(db)),
              "Zeta.Upper: x numeric null\n"
              "alpha.pairs: a integer pk b character varying pk c boolean null\n"
              "view public.big_orders: id integer null qty integer null\n"
              "public.orders: id integer pk =nextval('orders_id_seq'::regclass) note text null qty integer =1\n");
}

TEST(AiSchemaTables, MySqlCurrentDatabaseOnly) {
    if (!TestDb::available(Kind::MySql)) GTEST_SKIP() << "servers not running";
    TestDb db(Kind::MySql);
    db.admin(
        "CREATE TABLE orders (id INT AUTO_INCREMENT PRIMARY KEY, note VARCHAR(40) NULL, qty INT NOT NULL DEFAULT 1,"
        " code CHAR(3) UNIQUE);"
        "CREATE TABLE pairs (a INT, b VARCHAR(10), PRIMARY KEY (a, b));"
        "CREATE VIEW big_orders AS SELECT id, qty FROM orders WHERE qty > 10;");
    db.connect();
    // MariaDB gives a nullable column without a default the text NULL, and a view its base columns' defaults.
    const std::string s = db.name() + ".";
    // The database name stands in the schema's place. The UNIQUE column "code" must not be
    // reported as a primary key, and types keep their length here, unlike in the PostgreSQL
    // listing.
    EXPECT_EQ(describe(load(db)),
              "view " + s + "big_orders: id int(11) =0 qty int(11) =1\n" +
              s + "orders: id int(11) pk note varchar(40) null =NULL qty int(11) =1 code char(3) null =NULL\n" +
              s + "pairs: a int(11) pk b varchar(10) pk\n");
}

TEST(AiSchemaTables, MySqlWithoutCurrentDatabaseIsEmpty) {
    if (!TestDb::available(Kind::MySql)) GTEST_SKIP() << "servers not running";
    TestDb db(Kind::MySql);
    db.admin("CREATE TABLE t (id INT PRIMARY KEY);");
    nlohmann::json config = db.config();
    // Without this entry the session has no current database. Table t exists on the server all the
    // same, so the empty list shows that the read is limited to the current database and does not
    // fall back to others.
    config.erase("database");
    Answer a = db.h.call_args("connect", {{"config", config}, {"password", TestServers::get().mysql->password}});
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_TRUE(load(db).empty());
}

TEST(AiSchemaTables, SqliteNamesTypesAndHiddenTables) {
    TestDb db(Kind::Sqlite);
    db.admin(
        "CREATE TABLE \"we\"\"ird\" (id INTEGER PRIMARY KEY, untyped, name TEXT NOT NULL DEFAULT 'x');"
        "CREATE TABLE SQLiteFoo (a);"
        "CREATE TABLE sqlit (a INT);"
        "CREATE TABLE pairs (a INT, b TEXT, PRIMARY KEY (a, b));"
        "CREATE VIEW V AS SELECT a FROM sqlit;");
    db.connect();
    // "SQLiteFoo" matches the hidden pattern (its underscore is any one character, case ignored).
    EXPECT_EQ(describe(load(db)),
              "view -.V: a INT null\n"
              "-.pairs: a INT pk null b TEXT pk null\n"
              "-.sqlit: a INT null\n"
              "-.we\"ird: id INTEGER pk null untyped  null name TEXT ='x'\n");
}

}  // namespace
}  // namespace tavrino::test
