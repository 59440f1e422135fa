// Databases, tables and sidebar items of an open connection, read afresh from the catalog on
// every call.
#include <string>
#include <variant>

#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"

namespace tavrino {

namespace {

// The multi-line layout of the sidebar statements: each line on its own, indented.
std::string lines(std::initializer_list<const char*> parts) {
    std::string sql = "\n";
    for (const char* p : parts) {
        sql.append(20, ' ');
        sql += p;
        sql += '\n';
    }
    sql.append(16, ' ');
    return sql;
}

const std::string& pg_tables_sql() {
    static const std::string s = lines({"SELECT table_name, table_type, table_schema",
                                        "FROM information_schema.tables",
                                        "WHERE table_schema NOT IN ('information_schema', 'pg_catalog')",
                                        "ORDER BY table_name;"});
    return s;
}

const std::string& pg_routines_sql() {
    static const std::string s = lines({"SELECT routine_name, routine_type, routine_schema",
                                        "FROM information_schema.routines",
                                        "WHERE routine_schema NOT IN ('information_schema', 'pg_catalog')",
                                        "ORDER BY routine_name;"});
    return s;
}

const std::string& my_tables_sql() {
    static const std::string s = lines({"SELECT TABLE_NAME, TABLE_TYPE, TABLE_SCHEMA",
                                        "FROM information_schema.TABLES",
                                        "WHERE TABLE_SCHEMA = DATABASE()",
                                        "ORDER BY TABLE_NAME;"});
    return s;
}

const std::string& my_routines_sql() {
    static const std::string s = lines({"SELECT ROUTINE_NAME, ROUTINE_TYPE, ROUTINE_SCHEMA",
                                        "FROM information_schema.ROUTINES",
                                        "WHERE ROUTINE_SCHEMA = DATABASE()",
                                        "ORDER BY ROUTINE_NAME;"});
    return s;
}

constexpr const char* kSqliteSidebarSql =
    "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%' ORDER BY name;";

// One text per row from `column`; rows whose value is not a text are left out.
std::vector<std::string> text_column(const PoolHandle& pool, const char* sql, std::size_t column) {
    QueryResult r = run_statement(pool, sql);
    std::vector<std::string> out;
    out.reserve(r.rows.size());
    for (auto& row : r.rows) {
        if (column < row.size()) {
            if (auto* s = std::get_if<std::string>(&row[column])) out.push_back(std::move(*s));
        }
    }
    return out;
}

void append_tables(const PoolHandle& pool, const std::string& sql, std::vector<SidebarItem>& out) {
    QueryResult r = run_statement(pool, sql);
    for (const auto& row : r.rows) {
        SidebarItem item;
        item.name = cell_text(row, 0, "table name");
        item.item_type = cell_text(row, 1, "table type") == "VIEW" ? SidebarItemType::View : SidebarItemType::Table;
        item.schema = cell_text(row, 2, "table schema");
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
        item.item_type = type && *type == "PROCEDURE" ? SidebarItemType::Procedure : SidebarItemType::Function;
        item.schema = cell_text(row, 2, "routine schema");
        out.push_back(std::move(item));
    }
}

}  // namespace

std::vector<std::string> QueryEngine::get_databases(const ConnectionManager& cm, const Uuid& connection_id) {
    PoolHandle pool = cm.find_pool(connection_id);
    switch (pool.kind) {
        case DatabaseType::Postgres:
            return text_column(pool, "SELECT datname::text FROM pg_database WHERE datistemplate = false ORDER BY datname;", 0);
        case DatabaseType::MySql:
            return text_column(pool, "SHOW DATABASES;", 0);
        case DatabaseType::Sqlite:
            return text_column(pool, "PRAGMA database_list;", 1);
    }
    return {};
}

std::vector<std::string> QueryEngine::get_tables(const ConnectionManager& cm, const Uuid& connection_id) {
    PoolHandle pool = cm.find_pool(connection_id);
    switch (pool.kind) {
        case DatabaseType::Postgres:
            return text_column(pool,
                               "SELECT table_name::text FROM information_schema.tables WHERE table_schema = "
                               "ANY(current_schemas(false)) AND table_type = 'BASE TABLE';",
                               0);
        case DatabaseType::MySql:
            return text_column(pool, "SHOW TABLES;", 0);
        case DatabaseType::Sqlite:
            return text_column(pool, "SELECT name FROM sqlite_schema WHERE type ='table' AND name NOT LIKE 'sqlite_%';", 0);
    }
    return {};
}

std::vector<SidebarItem> QueryEngine::get_sidebar_items(const ConnectionManager& cm, const Uuid& connection_id) {
    PoolHandle pool = cm.find_pool(connection_id);
    std::vector<SidebarItem> items;
    switch (pool.kind) {
        case DatabaseType::Postgres:
            append_tables(pool, pg_tables_sql(), items);
            append_routines(pool, pg_routines_sql(), items);
            break;
        case DatabaseType::MySql:
            append_tables(pool, my_tables_sql(), items);
            append_routines(pool, my_routines_sql(), items);
            break;
        case DatabaseType::Sqlite: {
            QueryResult r = run_statement(pool, kSqliteSidebarSql);
            for (const auto& row : r.rows) {
                SidebarItem item;
                item.name = cell_text(row, 0, "name");
                item.item_type = cell_text(row, 1, "type") == "view" ? SidebarItemType::View : SidebarItemType::Table;
                items.push_back(std::move(item));
            }
            break;
        }
    }
    return items;
}

}  // namespace tavrino
