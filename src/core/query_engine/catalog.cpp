// Databases, tables and sidebar items of an open connection, read afresh from the catalog on
// every call.
#include <string>
#include <variant>

#include "core/query_engine/catalog_sql.hpp"
#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"

namespace tavrino {

namespace {

// The multi-line layout of the sidebar statements: each line on its own, indented.
std::string lines(std::initializer_list<const char*> parts) {
    // For the parts "A" and "B" the text is a line break, 20 spaces, "A", a line break, 20 spaces,
    // "B", a line break and 16 spaces. SQL ignores this white space between its clauses.
    std::string sql = "\n";
    for (const char* p : parts) {
        sql.append(20, ' ');
        sql += p;
        sql += '\n';
    }
    sql.append(16, ' ');
    return sql;
}

// SELECT {columns} FROM {from} WHERE {where} ORDER BY {order}; in the sidebar's layout.
std::string listing(const std::string& columns, const std::string& from, const std::string& where,
                    const std::string& order) {
    // lines receives bare pointers, so this array has to own the joined strings until the
    // statement is built.
    const std::string parts[] = {"SELECT " + columns, "FROM " + from, "WHERE " + where, "ORDER BY " + order + ";"};
    return lines({parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), parts[3].c_str()});
}

// Begins with a space because it is appended directly to a column name, as in "table_schema NOT IN
// (...)".
constexpr const char* kPgOwnSchemas = " NOT IN ('information_schema', 'pg_catalog')";

CatalogStatements postgres_statements() {
    // The values are positional, and two neighbouring strings swapped by mistake would still
    // compile. The number after the first statement is the result column that holds the database
    // name.
    return {"SELECT datname::text FROM pg_database WHERE datistemplate = false ORDER BY datname;", 0,
            "SELECT table_name::text FROM information_schema.tables WHERE table_schema = "
            "ANY(current_schemas(false)) AND table_type = 'BASE TABLE';",
            listing("table_name, table_type, table_schema", "information_schema.tables",
                    std::string("table_schema") + kPgOwnSchemas, "table_name"),
            listing("routine_name, routine_type, routine_schema", "information_schema.routines",
                    std::string("routine_schema") + kPgOwnSchemas, "routine_name"),
            "VIEW", true};
}

CatalogStatements mysql_statements() {
    // SHOW TABLES names views as well, unlike the PostgreSQL statement, which keeps base tables
    // only. The sidebar listings depend on a current database: without one DATABASE() is null, the
    // comparison is never true and they return no rows.
    return {"SHOW DATABASES;", 0, "SHOW TABLES;",
            listing("TABLE_NAME, TABLE_TYPE, TABLE_SCHEMA", "information_schema.TABLES", "TABLE_SCHEMA = DATABASE()",
                    "TABLE_NAME"),
            listing("ROUTINE_NAME, ROUTINE_TYPE, ROUTINE_SCHEMA", "information_schema.ROUTINES",
                    "ROUTINE_SCHEMA = DATABASE()", "ROUTINE_NAME"),
            "VIEW", true};
}

CatalogStatements sqlite_statements() {
    // database_list gives rows of (seq, name, file), hence column 1 for the name.
    return {"PRAGMA database_list;", 1,
            "SELECT name FROM sqlite_schema WHERE type ='table' AND name NOT LIKE 'sqlite_%';",
            "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%' "
            "ORDER BY name;",
            "", "view", false};
}

}  // namespace

// The statements are built once, on the first call, and the returned reference stays valid until
// the program ends.
const CatalogStatements& catalog_statements(DatabaseType kind) {
    // In the order of DatabaseType.
    static const CatalogStatements all[] = {postgres_statements(), mysql_statements(), sqlite_statements()};
    // MySql has the value 1 and takes the second entry. The index is not checked, so a new
    // DatabaseType needs its own entry here.
    return all[static_cast<std::size_t>(kind)];
}

namespace {

// One text per row from `column`; rows whose value is not a text are left out.
std::vector<std::string> text_column(const PoolHandle& pool, const std::string& sql, std::size_t column) {
    QueryResult r = run_statement(pool, sql);
    std::vector<std::string> out;
    out.reserve(r.rows.size());
    for (auto& row : r.rows) {
        // A row too short for the column is passed over, and so is a null or a number. Three rows
        // with one null therefore give two names, and the result's positions need not match the
        // row numbers.
        if (column < row.size()) {
            if (auto* s = std::get_if<std::string>(&row[column])) out.push_back(std::move(*s));
        }
    }
    return out;
}

void append_tables(const PoolHandle& pool, const CatalogStatements& c, std::vector<SidebarItem>& out) {
    QueryResult r = run_statement(pool, c.sidebar_tables);
    for (const auto& row : r.rows) {
        SidebarItem item;
        item.name = cell_text(row, 0, "table name");
        // The comparison is exact, including case, which is why each kind brings its own spelling.
        // Any other type counts as a table, for example PostgreSQL's "FOREIGN" or MySQL's "SYSTEM
        // VIEW".
        item.item_type = cell_text(row, 1, "table type") == c.view_type ? SidebarItemType::View : SidebarItemType::Table;
        if (c.has_schema) item.schema = cell_text(row, 2, "table schema");
        out.push_back(std::move(item));
    }
}

void append_routines(const PoolHandle& pool, const std::string& sql, std::vector<SidebarItem>& out) {
    QueryResult r = run_statement(pool, sql);
    for (const auto& row : r.rows) {
        SidebarItem item;
        item.name = cell_text(row, 0, "routine name");
        // PostgreSQL gives aggregates and window functions no routine type: they are functions.
        auto type = cell_opt_text(row, 1, "routine type");
        // `type` is tested before it is read, so a null never gets dereferenced; a text other than
        // "PROCEDURE" also gives a function.
        item.item_type = type && *type == "PROCEDURE" ? SidebarItemType::Procedure : SidebarItemType::Function;
        // Read without looking at has_schema, so a kind that supplies a routines statement must
        // return the schema as its third column.
        item.schema = cell_text(row, 2, "routine schema");
        out.push_back(std::move(item));
    }
}

}  // namespace

std::vector<std::string> QueryEngine::get_databases(const ConnectionManager& cm, const Uuid& connection_id) {
    PoolHandle pool = cm.find_pool(connection_id);
    const CatalogStatements& c = catalog_statements(pool.kind);
    return text_column(pool, c.databases, c.databases_column);
}

std::vector<std::string> QueryEngine::get_tables(const ConnectionManager& cm, const Uuid& connection_id) {
    PoolHandle pool = cm.find_pool(connection_id);
    // Only bare names are returned: on PostgreSQL a table present in two schemas of the search
    // path appears twice.
    return text_column(pool, catalog_statements(pool.kind).tables, 0);
}

std::vector<SidebarItem> QueryEngine::get_sidebar_items(const ConnectionManager& cm, const Uuid& connection_id) {
    PoolHandle pool = cm.find_pool(connection_id);
    const CatalogStatements& c = catalog_statements(pool.kind);
    std::vector<SidebarItem> items;
    // Tables and views come first and routines after them. Each statement sorts by name, but the
    // two groups are not merged into one order.
    append_tables(pool, c, items);
    if (!c.sidebar_routines.empty()) append_routines(pool, c.sidebar_routines, items);
    return items;
}

}  // namespace tavrino
