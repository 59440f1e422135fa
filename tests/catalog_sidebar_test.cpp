// Databases, tables and sidebar items of a fresh database of each kind.
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog_db_fixture.hpp"

namespace tavrino::test {
namespace {

using nlohmann::json;

// Compares whole JSON values, so only a string element equal to `v` counts, wherever it stands. A
// null list, which `ok` returns after a failed command, has no elements and gives false.
bool contains(const json& list, const std::string& v) {
    return std::find(list.begin(), list.end(), json(v)) != list.end();
}

// The entry is left at its defaults, because the tests only ask whether the key is present. The
// key is the parsed form of the same id that `call` sends as connectionId.
void put_cache_entry(TestDb& db) {
    db.h.state->ai_schema_cache->put(Uuid::parse(db.id()), AiSchemaCacheEntry{});
}
bool has_cache_entry(TestDb& db) { return db.h.state->ai_schema_cache->contains(Uuid::parse(db.id())); }

// A suite of its own to instantiate below; the skip for servers that are not running comes from
// EveryKind::SetUp.
class CatalogEveryKind : public EveryKind {};

TEST_P(CatalogEveryKind, EmptyDatabaseAnswersEmptyListsAndDropsTheCacheEntry) {
    TestDb db(GetParam());
    db.connect();
    // Put in after connecting, so the entry is there when the catalog commands start, whatever
    // `connect` does to the cache.
    put_cache_entry(db);

    json dbs = db.ok("get_databases");
    ASSERT_TRUE(dbs.is_array());
    // For SQLite `name()` is a file path, while the list holds the schema name, so the two cases
    // need different checks.
    if (db.kind() == Kind::Sqlite) {
        EXPECT_EQ(dbs.at(0), "main");
    } else {
        EXPECT_TRUE(contains(dbs, db.name())) << dbs.dump();
    }
    EXPECT_EQ(db.ok("get_tables"), json::array());
    // Uses `call` instead of `ok` to compare the raw text: an empty database must give "[]", not
    // null.
    Answer side = db.call("get_sidebar_items");
    ASSERT_TRUE(side.ok) << side.payload;
    EXPECT_EQ(side.payload, "[]");
    // Checked after all three commands, so it shows that the entry is gone by then, not which
    // command removed it.
    EXPECT_FALSE(has_cache_entry(db));
}

TEST_P(CatalogEveryKind, TablesComeBeforeRoutinesAndViewsAreMarked) {
    TestDb db(GetParam());
    // The names separate the possible orders: creation order starts with zeta, and a plain sort by
    // name would put aaa_fn and aab_proc before alpha. Only tables and views by name, followed by
    // routines, matches the expected list.
    switch (db.kind()) {
        case Kind::Postgres:
            db.admin(
                "CREATE TABLE zeta (id int); CREATE TABLE alpha (id int); CREATE VIEW mid AS SELECT 1 AS one;"
                "CREATE FUNCTION aaa_fn() RETURNS int LANGUAGE sql AS 'SELECT 1';"
                "CREATE PROCEDURE aab_proc() LANGUAGE sql AS 'SELECT 1';");
            break;
        case Kind::MySql:
            db.admin(
                "CREATE TABLE zeta (id int); CREATE TABLE alpha (id int); CREATE VIEW mid AS SELECT 1 AS one;"
                "CREATE FUNCTION aaa_fn() RETURNS int DETERMINISTIC RETURN 1;"
                "CREATE PROCEDURE aab_proc() SELECT 1;");
            break;
        case Kind::Sqlite:
            db.admin("CREATE TABLE zeta (id int); CREATE TABLE alpha (id int); CREATE VIEW mid AS SELECT 1 AS one;");
            break;
    }
    db.connect();
    // In MySQL the database itself is the schema. SQLite items carry a null schema, so the path
    // held here is not used for them.
    const std::string schema = db.kind() == Kind::Postgres ? "public" : db.name();
    json s = db.kind() == Kind::Sqlite ? json(nullptr) : json(schema);
    json expected = json::array({
        {{"name", "alpha"}, {"item_type", "Table"}, {"schema", s}},
        {{"name", "mid"}, {"item_type", "View"}, {"schema", s}},
        {{"name", "zeta"}, {"item_type", "Table"}, {"schema", s}},
    });
    // SQLite has no stored routines, so its list ends at zeta.
    if (db.kind() != Kind::Sqlite) {
        expected.push_back({{"name", "aaa_fn"}, {"item_type", "Function"}, {"schema", s}});
        expected.push_back({{"name", "aab_proc"}, {"item_type", "Procedure"}, {"schema", s}});
    }
    EXPECT_EQ(db.ok("get_sidebar_items"), expected);

    json tables = db.ok("get_tables");
    EXPECT_TRUE(contains(tables, "alpha") && contains(tables, "zeta")) << tables.dump();
    // SHOW TABLES lists views too; the other kinds list base tables only.
    EXPECT_EQ(contains(tables, "mid"), db.kind() == Kind::MySql) << tables.dump();
}

// The id was never connected, so each command fails at the lookup. Together with the empty
// database test this shows that the cache entry goes on success but stays on this failure.
TEST_P(CatalogEveryKind, UnknownConnectionIsNotFoundAndLeavesTheCache) {
    Harness h;
    Uuid id = Uuid::random_v4();
    h.state->ai_schema_cache->put(id, AiSchemaCacheEntry{});
    for (const char* cmd : {"get_databases", "get_tables", "get_sidebar_items"}) {
        Answer a = h.call_args(cmd, {{"connectionId", id.to_string()}});
        EXPECT_FALSE(a.ok) << cmd;
        EXPECT_EQ(a.payload, "Connection not found") << cmd;
    }
    EXPECT_TRUE(h.state->ai_schema_cache->contains(id));
}

INSTANTIATE_TEST_SUITE_P(All, CatalogEveryKind,
                         ::testing::Values(Kind::Postgres, Kind::MySql, Kind::Sqlite), param_name);

TEST(CatalogSqlite, SidebarHoldsExactlyTheUserObjects) {
    TestDb db(Kind::Sqlite);
    // AUTOINCREMENT makes SQLite create sqlite_sequence, and ANALYZE creates sqlite_stat1. Neither
    // may appear in the answers, nor may the index t_x.
    db.admin(
        "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, x TEXT UNIQUE);"
        "INSERT INTO t (x) VALUES ('a');"
        "CREATE VIEW v AS SELECT x FROM t;"
        "CREATE INDEX t_x ON t (x);"
        "ANALYZE;");
    db.connect();
    Answer a = db.call("get_sidebar_items");
    ASSERT_TRUE(a.ok) << a.payload;
    // Comparing text also fixes the order of the keys, which comparing parsed objects would
    // ignore.
    EXPECT_EQ(a.payload,
              R"([{"name":"t","item_type":"Table","schema":null},{"name":"v","item_type":"View","schema":null}])");
    EXPECT_EQ(db.ok("get_tables"), json::array({"t"}));
}

TEST(CatalogSqlite, NamesLikeTheInternalPatternAreLeftOutAndAttachedDatabasesListed) {
    TestDb db(Kind::Sqlite);
    // In SQLite's LIKE, an underscore matches any one character and ASCII case is ignored. A
    // pattern such as sqlite_% therefore takes SQLITE1 and sqliteX as well, though both are legal
    // user names.
    db.admin("CREATE TABLE SQLITE1 (a); CREATE TABLE sqliteX (a); CREATE TABLE keep (a);");
    db.connect();
    EXPECT_EQ(db.ok("get_tables"), json::array({"keep"}));
    json dbs = db.ok("get_databases");
    ASSERT_FALSE(dbs.empty());
    EXPECT_EQ(dbs.at(0), "main");
}

TEST(CatalogPostgres, CitextDatabaseListsAggregatesAsFunctions) {
    if (!TestDb::available(Kind::Postgres)) GTEST_SKIP();
    TestDb db(Kind::Postgres);
    db.admin(
        "CREATE EXTENSION citext; CREATE TABLE users (id int, email citext);"
        "CREATE AGGREGATE my_sum (int) (sfunc = int4pl, stype = int);");
    db.connect();
    json items = db.ok("get_sidebar_items");
    ASSERT_TRUE(items.is_array());
    ASSERT_FALSE(items.empty());
    // The table comes first even though the function citext would sort before users by name.
    EXPECT_EQ(items.at(0), json({{"name", "users"}, {"item_type", "Table"}, {"schema", "public"}}));
    bool saw_aggregate = false, saw_citext_fn = false;
    for (const auto& it : items) {
        if (it["name"] == "my_sum") {
            saw_aggregate = true;
            EXPECT_EQ(it["item_type"], "Function");
        }
        // citext's own min/max are aggregates too.
        if (it["name"] == "citext") saw_citext_fn = true;
        EXPECT_TRUE(it["item_type"] == "Table" || it["item_type"] == "Function") << it.dump();
    }
    // The flags are needed because the loop alone would pass if either function were missing from
    // the list.
    EXPECT_TRUE(saw_aggregate);
    EXPECT_TRUE(saw_citext_fn);
}

TEST(CatalogPostgres, TwoSchemasOnTheSearchPathGiveTheNameTwice) {
    if (!TestDb::available(Kind::Postgres)) GTEST_SKIP();
    TestDb db(Kind::Postgres);
    db.admin("CREATE SCHEMA tenant; CREATE TABLE public.users (id int); CREATE TABLE tenant.users (id int primary key);"
             "CREATE VIEW public.active AS SELECT 1 AS one;");
    // A database's search_path setting applies only to sessions started later, so this must run
    // before `connect`.
    db.admin_root("ALTER DATABASE " + db.name() + " SET search_path = public, tenant");
    db.connect();
    // The answer holds bare names, so the two tables look the same here; only the sidebar's schema
    // field tells them apart.
    EXPECT_EQ(db.ok("get_tables"), json::array({"users", "users"}));
    json items = db.ok("get_sidebar_items");
    // public precedes tenant both on the search path and alphabetically, so this does not show
    // which of the two orders the equal names.
    EXPECT_EQ(items, json::array({
                         {{"name", "active"}, {"item_type", "View"}, {"schema", "public"}},
                         {{"name", "users"}, {"item_type", "Table"}, {"schema", "public"}},
                         {{"name", "users"}, {"item_type", "Table"}, {"schema", "tenant"}},
                     }))
        << items.dump();
}

TEST(CatalogMySql, ConnectionWithoutDatabase) {
    if (!TestDb::available(Kind::MySql)) GTEST_SKIP();
    Harness h;
    std::string id = Uuid::random_v4().to_string();
    // Built by hand because `TestDb::config` always sets "database", the key this test must leave
    // out.
    json cfg = {{"id", id}, {"name", "t"}, {"db_type", "MySql"}, {"host", *env("TAVRINO_MY_HOST")},
                {"port", std::stoi(*env("TAVRINO_MY_PORT"))}, {"username", *env("TAVRINO_MY_USER")},
                {"ssl_enabled", false}, {"ssh_enabled", false}};
    Answer c = h.call_args("connect", {{"config", cfg}, {"password", *env("TAVRINO_MY_PASSWORD")}});
    ASSERT_TRUE(c.ok) << c.payload;
    Answer side = h.call_args("get_sidebar_items", {{"connectionId", id}});
    EXPECT_TRUE(side.ok) << side.payload;
    EXPECT_EQ(side.payload, "[]");
    // Without a default database the sidebar is empty but succeeds, while listing tables is an
    // error. The error text only has to be non-empty.
    Answer tables = h.call_args("get_tables", {{"connectionId", id}});
    EXPECT_FALSE(tables.ok) << tables.payload;
    EXPECT_FALSE(tables.payload.empty());
    Answer dbs = h.call_args("get_databases", {{"connectionId", id}});
    ASSERT_TRUE(dbs.ok) << dbs.payload;
    EXPECT_TRUE(contains(dbs.value(), "information_schema"));
}

}  // namespace
}  // namespace tavrino::test
