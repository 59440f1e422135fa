// Columns, indexes, constraints and metadata of tables of each kind.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog_db_fixture.hpp"

namespace tavrino::test {
namespace {

using nlohmann::json;

// Base of the TEST_P cases below; each case gets its database kind from GetParam(), and the
// instantiation further down supplies the three kinds.
class StructureEveryKind : public EveryKind {};

TEST_P(StructureEveryKind, UnknownTableGivesThreeEmptyLists) {
    TestDb db(GetParam());
    db.connect();
    // call() keeps the raw answer, which the exact text comparison below needs. A name that
    // matches no table is a success here, not an error.
    Answer a = db.call("get_table_structure", {{"tableName", "no_such_table"}});
    ASSERT_TRUE(a.ok) << a.payload;
    // Comparing text rather than parsed values also fixes the key order, since nlohmann::json
    // sorts object keys when it parses.
    EXPECT_EQ(a.payload, R"({"columns":[],"indexes":[],"constraints":[]})");
}

TEST_P(StructureEveryKind, ColumnsInOrderWithKeyNullabilityAndDefault) {
    TestDb db(GetParam());
    // One key column, one NOT NULL column with a default and one plain column, so each flag is
    // seen both set and unset across the table.
    db.admin("CREATE TABLE item (id INTEGER PRIMARY KEY, label VARCHAR(20) NOT NULL DEFAULT 'x', note TEXT)");
    db.connect();
    json s = db.ok("get_table_structure", {{"tableName", "item"}});
    // An ASSERT, because the lines below index up to column 2 and mean nothing if the count is
    // wrong.
    ASSERT_EQ(s["columns"].size(), 3u) << s.dump();
    EXPECT_EQ(s["columns"][0]["name"], "id");
    EXPECT_EQ(s["columns"][1]["name"], "label");
    EXPECT_EQ(s["columns"][2]["name"], "note");
    EXPECT_EQ(s["columns"][0]["is_primary_key"], true);
    EXPECT_EQ(s["columns"][1]["is_primary_key"], false);
    EXPECT_EQ(s["columns"][1]["is_nullable"], false);
    EXPECT_EQ(s["columns"][2]["is_nullable"], true);
    // Equality with nullptr means JSON null. A missing key would also read as null through
    // operator[], so the raw text check further down is what proves the key is there.
    EXPECT_EQ(s["columns"][2]["default_value"], nullptr);
    ASSERT_TRUE(s["columns"][1]["default_value"].is_string());
    // Only a substring is checked because a server may decorate the literal: PostgreSQL shows such
    // a default as 'x'::character varying.
    EXPECT_NE(s["columns"][1]["default_value"].get<std::string>().find("'x'"), std::string::npos);
    // Key order in the record.
    Answer raw = db.call("get_table_structure", {{"tableName", "item"}});
    // rfind with start position 0 can match only at the beginning, so a result of 0 means the
    // payload starts with this text.
    EXPECT_EQ(raw.payload.rfind(R"({"columns":[{"name":"id","data_type":)", 0), 0u) << raw.payload;
    // Only the note column can produce this run of fields: id is a key and label is not nullable.
    EXPECT_NE(raw.payload.find(R"("is_nullable":true,"default_value":null,"is_primary_key":false,"comment":)"),
              std::string::npos) << raw.payload;
    // A column without a comment gives an empty string on MySQL and null on the other two kinds.
    if (db.kind() == Kind::MySql) {
        EXPECT_EQ(s["columns"][1]["data_type"], "varchar(20)");
        EXPECT_EQ(s["columns"][2]["comment"], "");
    } else {
        EXPECT_EQ(s["columns"][2]["comment"], nullptr);
    }
    // The type text follows each database: SQLite repeats the declaration with its capitals, MySQL
    // gives it in lower case with the length, and PostgreSQL names the type without the length.
    if (db.kind() == Kind::Sqlite) {
        EXPECT_EQ(s["columns"][1]["data_type"], "VARCHAR(20)");
    }
    if (db.kind() == Kind::Postgres) {
        EXPECT_EQ(s["columns"][1]["data_type"], "character varying");
    }
}

TEST_P(StructureEveryKind, QuoteCharacterInTheTableNameIsFound) {
    TestDb db(GetParam());
    // The name contains the quote character of its own kind. SQL text needs that character doubled
    // inside the quotes, while the command gets the plain name: we`ird is created as `we``ird` and
    // asked for as we`ird.
    const std::string table = db.kind() == Kind::MySql ? "we`ird" : "we\"ird";
    const std::string quoted = db.kind() == Kind::MySql ? "`we``ird`" : "\"we\"\"ird\"";
    db.admin("CREATE TABLE " + quoted + " (a INTEGER, b INTEGER, c INTEGER, d INTEGER)");
    // The order c, a, b is neither the table's order nor alphabetical, so a result sorted either
    // way would fail the comparison below.
    db.admin("CREATE INDEX abc_idx ON " + quoted + " (c, a, b)");
    db.connect();
    json s = db.ok("get_table_structure", {{"tableName", table}});
    EXPECT_EQ(s["columns"].size(), 4u) << s.dump();
    // The table has no key, so no automatic index joins the one created above.
    ASSERT_EQ(s["indexes"].size(), 1u) << s.dump();
    EXPECT_EQ(s["indexes"][0]["name"], "abc_idx");
    EXPECT_EQ(s["indexes"][0]["is_unique"], false);
    if (db.kind() == Kind::Postgres) {
        // The catalog gives no columns for PostgreSQL indexes.
        EXPECT_EQ(s["indexes"][0]["columns"], json::array());
        EXPECT_EQ(s["indexes"][0]["index_type"], "btree");
    } else {
        EXPECT_EQ(s["indexes"][0]["columns"], json::array({"c", "a", "b"}));
        EXPECT_EQ(s["indexes"][0]["index_type"], db.kind() == Kind::MySql ? "BTREE" : "btree");
    }
}

TEST_P(StructureEveryKind, MetadataPerKind) {
    TestDb db(GetParam());
    // PostgreSQL sets the table comment in a statement of its own and MySQL in a table option;
    // SQLite has no table comments.
    switch (db.kind()) {
        case Kind::Postgres: db.admin("CREATE TABLE m (id int primary key); COMMENT ON TABLE m IS 'the m'"); break;
        case Kind::MySql: db.admin("CREATE TABLE m (id int primary key) COMMENT 'the m'"); break;
        case Kind::Sqlite: db.admin("CREATE TABLE m (id int primary key)"); break;
    }
    db.connect();
    json m = db.ok("get_table_metadata", {{"tableName", "m"}});
    switch (db.kind()) {
        case Kind::Postgres:
            // An empty PostgreSQL table occupies no pages, but the B-tree of its primary key
            // already has one page of 8192 bytes, hence 0 + 8192 = 8192 for the total.
            EXPECT_EQ(m["data_size"], "0 bytes") << m.dump();
            EXPECT_EQ(m["index_size"], "8192 bytes") << m.dump();
            EXPECT_EQ(m["total_size"], "8192 bytes") << m.dump();
            EXPECT_EQ(m["comment"], "the m");
            break;
        case Kind::MySql:
            // InnoDB stores rows inside the primary key's tree, whose first page of 16 KB exists
            // before any row does.
            EXPECT_EQ(m["data_size"], "16 KB") << m.dump();
            EXPECT_EQ(m["comment"], "the m");
            ASSERT_TRUE(m["total_size"].is_string());
            // Checks just the unit, by taking the last three characters: for "16 KB", of length 5,
            // substr(2) gives " KB".
            EXPECT_EQ(m["total_size"].get<std::string>().substr(m["total_size"].get<std::string>().size() - 3), " KB");
            break;
        case Kind::Sqlite:
            // For a table that was never created SQLite still yields the full record, whereas the
            // PostgreSQL and MySQL tests below expect a refusal.
            EXPECT_EQ(db.call("get_table_metadata", {{"tableName", "no_such"}}).payload,
                      R"({"total_size":"Unknown","data_size":"Unknown","index_size":"Unknown","comment":null})");
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(All, StructureEveryKind,
                         ::testing::Values(Kind::Postgres, Kind::MySql, Kind::Sqlite), param_name);

TEST(StructurePostgres, KeyInAnotherSchemaDoesNotMarkThePublicTable) {
    // GTEST_SKIP returns from the test, so this has to stand before the TestDb that needs the
    // server.
    if (!TestDb::available(Kind::Postgres)) GTEST_SKIP();
    TestDb db(Kind::Postgres);
    // PostgreSQL names the key of tenant.users users_pkey. A lookup by table name alone would
    // carry that key over to public.users, and one by name prefix would pick up users_pkey_like
    // from public.other.
    db.admin(
        "CREATE SCHEMA tenant;"
        "CREATE TABLE public.users (id int, name text);"
        "CREATE TABLE tenant.users (id int PRIMARY KEY, name text);"
        "CREATE TABLE public.other (id int, CONSTRAINT users_pkey_like UNIQUE (id));");
    db.connect();
    json s = db.ok("get_table_structure", {{"tableName", "users"}});
    ASSERT_EQ(s["columns"].size(), 2u) << s.dump();
    for (const auto& c : s["columns"]) EXPECT_EQ(c["is_primary_key"], false) << c.dump();
    EXPECT_EQ(s["indexes"], json::array());
    EXPECT_EQ(s["constraints"], json::array());
}

TEST(StructurePostgres, IndexesAndConstraints) {
    if (!TestDb::available(Kind::Postgres)) GTEST_SKIP();
    TestDb db(Kind::Postgres);
    // Gives child three indexes, two of them made by the server for PRIMARY KEY and UNIQUE, and
    // one constraint of each key type.
    db.admin(
        "CREATE TABLE parent (id int PRIMARY KEY);"
        "CREATE TABLE child (id int PRIMARY KEY, code text UNIQUE, parent_id int REFERENCES parent(id));"
        "CREATE INDEX child_hash ON child USING hash (code);");
    db.connect();
    json s = db.ok("get_table_structure", {{"tableName", "child"}});
    std::map<std::string, bool> unique;
    for (const auto& i : s["indexes"]) {
        unique[i["name"]] = i["is_unique"];
        // Holds for child_hash too, although it is created with USING hash: the expected type is
        // btree for all three.
        EXPECT_EQ(i["index_type"], "btree");
        EXPECT_EQ(i["columns"], json::array());
    }
    // Comparing whole maps catches missing and extra names alike without relying on the order of
    // the list.
    EXPECT_EQ(unique, (std::map<std::string, bool>{{"child_pkey", true}, {"child_code_key", true}, {"child_hash", false}}));
    std::map<std::string, std::string> cons;
    for (const auto& c : s["constraints"]) {
        // PostgreSQL's information_schema lists NOT NULL columns as CHECK constraints with names
        // built from object ids, which cannot be written down in advance, so CHECK rows stay out
        // of the map.
        if (c["constraint_type"] != "CHECK") cons[c["name"]] = c["constraint_type"];
        EXPECT_EQ(c["definition"], "");
    }
    // These are the names PostgreSQL makes up itself: table_pkey, table_column_key and
    // table_column_fkey.
    EXPECT_EQ(cons, (std::map<std::string, std::string>{{"child_pkey", "PRIMARY KEY"},
                                                        {"child_code_key", "UNIQUE"},
                                                        {"child_parent_id_fkey", "FOREIGN KEY"}}));
}

TEST(StructurePostgres, MetadataFindsATableOnTheSearchPathAndRefusesANonRelation) {
    if (!TestDb::available(Kind::Postgres)) GTEST_SKIP();
    TestDb db(Kind::Postgres);
    db.admin("CREATE SCHEMA side; CREATE TABLE side.only_here (id int); CREATE TABLE \"MixedCase\" (id int);");
    // A setting made with ALTER DATABASE applies to sessions opened afterwards, so it must come
    // before connect().
    db.admin_root("ALTER DATABASE " + db.name() + " SET search_path = public, side");
    db.connect();
    json s = db.ok("get_table_structure", {{"tableName", "only_here"}});
    // The two commands look up names differently: the structure of a table in side comes back
    // empty, while the metadata below is found through the search path.
    EXPECT_EQ(s["columns"], json::array());
    json m = db.ok("get_table_metadata", {{"tableName", "only_here"}});
    EXPECT_EQ(m["data_size"], "0 bytes");
    EXPECT_EQ(m["comment"], nullptr);
    // PostgreSQL folds unquoted names to lower case, so this passes only if the name reaches the
    // server with its capitals intact.
    EXPECT_EQ(db.ok("get_table_metadata", {{"tableName", "MixedCase"}})["data_size"], "0 bytes");
    Answer bad = db.call("get_table_metadata", {{"tableName", "no_such"}});
    // An unknown name is an error for metadata, unlike the empty lists that the structure command
    // gives, and the message has to name the table.
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.payload.find("no_such"), std::string::npos) << bad.payload;
}

TEST(StructureMySql, BacktickTableWithThreeColumnIndexAndMetadataOfTheCurrentDatabase) {
    if (!TestDb::available(Kind::MySql)) GTEST_SKIP();
    TestDb db(Kind::MySql);
    // A second database on the same server, needed to show that a lookup stays within the
    // connected one.
    TestDb other(Kind::MySql);
    // A table of the same name elsewhere, listed first by name, with another comment.
    other.admin("CREATE TABLE `o``rders` (x int) COMMENT 'elsewhere'");
    db.admin(
        "CREATE TABLE `o``rders` (id int PRIMARY KEY, a int, b int, c int COMMENT 'see c', "
        "UNIQUE KEY abc (c, a, b)) COMMENT 'here'");
    db.connect();
    json s = db.ok("get_table_structure", {{"tableName", "o`rders"}});
    ASSERT_EQ(s["columns"].size(), 4u) << s.dump();
    EXPECT_EQ(s["columns"][3]["comment"], "see c");
    EXPECT_EQ(s["columns"][0]["is_primary_key"], true);
    // Stays null if no index is called abc, and the comparison below then fails.
    json abc;
    for (const auto& i : s["indexes"]) {
        if (i["name"] == "abc") abc = i;
    }
    // PRIMARY and abc; the table of the same name in the other database must add nothing.
    EXPECT_EQ(s["indexes"].size(), 2u) << s.dump();
    EXPECT_EQ(abc, json({{"name", "abc"}, {"columns", {"c", "a", "b"}}, {"is_unique", true}, {"index_type", "BTREE"}}));
    std::map<std::string, std::string> cons;
    for (const auto& c : s["constraints"]) cons[c["name"]] = c["constraint_type"];
    // A unique key appears twice in the answer, as an index and as a constraint. MySQL calls every
    // primary key PRIMARY.
    EXPECT_EQ(cons, (std::map<std::string, std::string>{{"PRIMARY", "PRIMARY KEY"}, {"abc", "UNIQUE"}}));

    json m = db.ok("get_table_metadata", {{"tableName", "o`rders"}});
    EXPECT_EQ(m["comment"], "here");
    // Seen from the other database, its own table answers: whichever the server lists first.
    other.connect();
    EXPECT_EQ(other.ok("get_table_metadata", {{"tableName", "o`rders"}})["comment"], "elsewhere");
    EXPECT_EQ(other.ok("get_table_structure", {{"tableName", "o`rders"}})["columns"].size(), 1u);
    Answer none = db.call("get_table_metadata", {{"tableName", "nowhere"}});
    EXPECT_FALSE(none.ok);
}

TEST(StructureMySql, ViewMetadataHasNullSizes) {
    if (!TestDb::available(Kind::MySql)) GTEST_SKIP();
    TestDb db(Kind::MySql);
    // MySQL's information_schema has NULL sizes for a view and the word VIEW as its comment; the
    // sizes must arrive as JSON null, not as a zero amount.
    db.admin("CREATE VIEW vv AS SELECT 1 AS one");
    db.connect();
    json m = db.ok("get_table_metadata", {{"tableName", "vv"}});
    EXPECT_EQ(m["total_size"], nullptr);
    EXPECT_EQ(m["data_size"], nullptr);
    EXPECT_EQ(m["index_size"], nullptr);
    EXPECT_EQ(m["comment"], "VIEW");
}

TEST(StructureSqlite, ForeignKeysCompositeKeysAndUntypedColumns) {
    TestDb db(Kind::Sqlite);
    // SQLite accepts the one-column reference to a two-column key because it checks such
    // mismatches only when rows change, not when the table is created.
    db.admin(
        "CREATE TABLE parent (a, b, PRIMARY KEY (a, b));"
        "CREATE TABLE child (x INTEGER, y, z TEXT DEFAULT 'zz', "
        "  FOREIGN KEY (x) REFERENCES parent, FOREIGN KEY (y, z) REFERENCES parent (a, b));"
        "CREATE INDEX child_expr ON child (x, lower(z));");
    db.connect();
    json p = db.ok("get_table_structure", {{"tableName", "parent"}});
    ASSERT_EQ(p["columns"].size(), 2u);
    EXPECT_EQ(p["columns"][0]["is_primary_key"], true);
    EXPECT_EQ(p["columns"][1]["is_primary_key"], true);
    EXPECT_EQ(p["columns"][0]["data_type"], "");
    // The key's automatic index is listed like any other.
    ASSERT_EQ(p["indexes"].size(), 1u) << p.dump();
    EXPECT_EQ(p["indexes"][0]["columns"], json::array({"a", "b"}));
    EXPECT_EQ(p["indexes"][0]["is_unique"], true);

    json c = db.ok("get_table_structure", {{"tableName", "child"}});
    // The default is kept as SQL text, quotes included.
    EXPECT_EQ(c["columns"][2]["default_value"], "'zz'");
    EXPECT_EQ(c["columns"][1]["data_type"], "");
    std::vector<std::string> defs;
    for (const auto& k : c["constraints"]) {
        EXPECT_EQ(k["constraint_type"], "FOREIGN KEY");
        defs.push_back(k["name"].get<std::string>() + " " + k["definition"].get<std::string>());
    }
    std::sort(defs.begin(), defs.end());
    // One record stands for each column of a foreign key, so the pair (y, z) gives two. The name
    // joins parent table and column, and x -> parent() has empty brackets because its declaration
    // names no target column. Sorting beforehand makes the list's order irrelevant.
    EXPECT_EQ(defs, (std::vector<std::string>{"fk_parent_x x -> parent()", "fk_parent_y y -> parent(a)",
                                              "fk_parent_z z -> parent(b)"}));
    ASSERT_EQ(c["indexes"].size(), 1u);
    // An indexed expression such as lower(z) has no column name; it is listed as an empty string
    // so that the positions still match the index.
    EXPECT_EQ(c["indexes"][0], json({{"name", "child_expr"}, {"columns", {"x", ""}}, {"is_unique", false}, {"index_type", "btree"}}));
}

}  // namespace
}  // namespace tavrino::test
