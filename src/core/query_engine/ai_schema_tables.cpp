// The assistant's view of a database: every table and view with its columns, read afresh from
// the catalog on every call. PostgreSQL and MySQL answer with one query whose rows are folded
// into tables; SQLite lists its tables, then asks table_info for each.
#include <map>
#include <string>

#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"

namespace tavrino {
namespace {

// The catalog statements' layout: a line break, each line indented, then 16 spaces.
struct Line {
    int indent;
    const char* text;
};
std::string indented(std::initializer_list<Line> lines) {
    std::string sql = "\n";
    for (const auto& l : lines) {
        sql.append(static_cast<std::size_t>(l.indent), ' ');
        sql += l.text;
        sql += '\n';
    }
    sql.append(16, ' ');
    return sql;
}

const std::string& pg_columns_sql() {
    static const std::string s = indented({
        {20, "SELECT"},
        {24, "c.table_schema,"},
        {24, "c.table_name,"},
        {24, "t.table_type,"},
        {24, "c.column_name,"},
        {24, "c.data_type,"},
        {24, "c.is_nullable,"},
        {24, "c.column_default,"},
        {24, "(pk.column_name IS NOT NULL) AS is_primary"},
        {20, "FROM information_schema.columns c"},
        {20, "JOIN information_schema.tables t"},
        {22, "ON c.table_schema = t.table_schema"},
        {21, "AND c.table_name = t.table_name"},
        {20, "LEFT JOIN ("},
        {24, "SELECT"},
        {28, "kcu.table_schema,"},
        {28, "kcu.table_name,"},
        {28, "kcu.column_name"},
        {24, "FROM information_schema.table_constraints tc"},
        {24, "JOIN information_schema.key_column_usage kcu"},
        {26, "ON tc.constraint_name = kcu.constraint_name"},
        {25, "AND tc.table_schema = kcu.table_schema"},
        {25, "AND tc.table_name = kcu.table_name"},
        {24, "WHERE tc.constraint_type = 'PRIMARY KEY'"},
        {20, ") pk"},
        {22, "ON pk.table_schema = c.table_schema"},
        {21, "AND pk.table_name = c.table_name"},
        {21, "AND pk.column_name = c.column_name"},
        {20, "WHERE c.table_schema NOT IN ('information_schema', 'pg_catalog')"},
        {20, "ORDER BY c.table_schema, c.table_name, c.ordinal_position;"},
    });
    return s;
}

const std::string& my_columns_sql() {
    static const std::string s = indented({
        {20, "SELECT"},
        {24, "c.TABLE_SCHEMA,"},
        {24, "c.TABLE_NAME,"},
        {24, "t.TABLE_TYPE,"},
        {24, "c.COLUMN_NAME,"},
        {24, "c.COLUMN_TYPE,"},
        {24, "c.IS_NULLABLE,"},
        {24, "c.COLUMN_DEFAULT,"},
        {24, "c.COLUMN_KEY"},
        {20, "FROM information_schema.COLUMNS c"},
        {20, "JOIN information_schema.TABLES t"},
        {22, "ON c.TABLE_SCHEMA = t.TABLE_SCHEMA"},
        {21, "AND c.TABLE_NAME = t.TABLE_NAME"},
        {20, "WHERE c.TABLE_SCHEMA = DATABASE()"},
        {20, "ORDER BY c.TABLE_NAME, c.ORDINAL_POSITION;"},
    });
    return s;
}

constexpr const char* kSqliteListSql =
    "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%' ORDER BY name;";

bool is_view_type(std::string_view type) {
    if (type.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
        char c = type[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != "view"[i]) return false;
    }
    return true;
}

// Folds the one-query catalog rows (schema, table, type, then the column's five cells) into
// tables ordered by "schema.table" in byte order; `primary` reads position 7.
std::vector<AiSchemaTable> fold_catalog_rows(const QueryResult& r, bool (*primary)(const Row&)) {
    std::map<std::string, AiSchemaTable> by_key;
    for (const auto& row : r.rows) {
        std::string schema = cell_text(row, 0, "table_schema");
        std::string name = cell_text(row, 1, "table_name");
        std::string type = cell_text(row, 2, "table_type");
        auto [it, inserted] = by_key.try_emplace(schema + "." + name);
        if (inserted) {
            it->second.name = name;
            it->second.schema = schema;
            it->second.is_view = is_view_type(type);
        }
        TableColumnStructure c;
        c.name = cell_text(row, 3, "column_name");
        c.data_type = cell_text(row, 4, "data_type");
        c.is_nullable = cell_text(row, 5, "is_nullable") == "YES";
        c.default_value = cell_opt_text(row, 6, "column_default");
        c.is_primary_key = primary(row);
        it->second.columns.push_back(std::move(c));
    }
    std::vector<AiSchemaTable> out;
    out.reserve(by_key.size());
    for (auto& [key, table] : by_key) out.push_back(std::move(table));
    return out;
}

std::size_t column_named(const QueryResult& r, std::string_view name) {
    for (std::size_t i = 0; i < r.columns.size(); ++i) {
        if (r.columns[i] == name) return i;
    }
    throw Error("no column found for name: " + std::string(name));
}

std::vector<AiSchemaTable> sqlite_tables(const PoolHandle& pool) {
    QueryResult list = run_statement(pool, kSqliteListSql);
    std::vector<AiSchemaTable> out;
    out.reserve(list.rows.size());
    for (const auto& row : list.rows) {
        AiSchemaTable t;
        t.name = cell_text(row, 0, "name");
        t.is_view = is_view_type(cell_text(row, 1, "type"));
        QueryResult info = run_statement(pool, "PRAGMA table_info(" + quote_identifier(t.name, "sqlite") + ")");
        const std::size_t name = column_named(info, "name"), type = column_named(info, "type"),
                          notnull = column_named(info, "notnull"), dflt = column_named(info, "dflt_value"),
                          pk = column_named(info, "pk");
        for (const auto& col : info.rows) {
            TableColumnStructure c;
            c.name = cell_text(col, name, "name");
            c.data_type = cell_text(col, type, "type");
            c.is_nullable = cell_i64(col, notnull, "notnull") == 0;
            c.default_value = cell_opt_text(col, dflt, "dflt_value");
            c.is_primary_key = cell_i64(col, pk, "pk") > 0;
            t.columns.push_back(std::move(c));
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace

std::vector<AiSchemaTable> QueryEngine::get_ai_schema_tables(const ConnectionManager& cm, const Uuid& connection_id) {
    PoolHandle pool = cm.find_pool(connection_id);
    switch (pool.kind) {
        case DatabaseType::Postgres:
            return fold_catalog_rows(run_statement(pool, pg_columns_sql()),
                                     [](const Row& row) { return cell_bool(row, 7, "is_primary"); });
        case DatabaseType::MySql:
            return fold_catalog_rows(run_statement(pool, my_columns_sql()),
                                     [](const Row& row) { return cell_text(row, 7, "COLUMN_KEY") == "PRI"; });
        case DatabaseType::Sqlite:
            return sqlite_tables(pool);
    }
    return {};
}

}  // namespace tavrino
