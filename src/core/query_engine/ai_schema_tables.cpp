// The assistant's view of a database: every table and view with its columns, read afresh from
// the catalog on every call. PostgreSQL and MySQL answer with one query whose rows are folded
// into tables; SQLite lists its tables, then asks table_info for each.
#include <map>
#include <string>

#include "core/dialect/dialect.hpp"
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

// Where a column's five cells sit in a row, and how the kind writes nullability and keys.
struct ColumnCells {
    std::size_t name, type, nullable, dflt, key;
    bool (*is_nullable)(const Row&, std::size_t);
    bool (*is_primary)(const Row&, std::size_t);
};

// One kind's catalog read. PostgreSQL and MySQL: `tables_sql` returns every column of every
// table, rows of (schema, table, type, column cells). SQLite: it lists the tables, rows of
// (name, type), and `columns_sql` names the statement that lists one table's columns, whose
// cells are found by name.
struct AiCatalog {
    std::string tables_sql;
    std::string (*columns_sql)(const std::string& table);
    ColumnCells cells;
};

bool text_is_yes(const Row& r, std::size_t i) { return cell_text(r, i, "is_nullable") == "YES"; }
bool text_is_pri(const Row& r, std::size_t i) { return cell_text(r, i, "COLUMN_KEY") == "PRI"; }
bool flag_set(const Row& r, std::size_t i) { return cell_bool(r, i, "is_primary"); }
bool zero_notnull(const Row& r, std::size_t i) { return cell_i64(r, i, "notnull") == 0; }
bool positive_pk(const Row& r, std::size_t i) { return cell_i64(r, i, "pk") > 0; }

std::string sqlite_table_info(const std::string& table) {
    return "PRAGMA table_info(" + dialect::quote_identifier(table, dialect::Kind::Sqlite) + ")";
}

const AiCatalog& ai_catalog(DatabaseType kind) {
    static const AiCatalog postgres{pg_columns_sql(), nullptr, {3, 4, 5, 6, 7, &text_is_yes, &flag_set}};
    static const AiCatalog mysql{my_columns_sql(), nullptr, {3, 4, 5, 6, 7, &text_is_yes, &text_is_pri}};
    static const AiCatalog sqlite{kSqliteListSql, &sqlite_table_info, {0, 0, 0, 0, 0, &zero_notnull, &positive_pk}};
    switch (kind) {
        case DatabaseType::Postgres: return postgres;
        case DatabaseType::MySql: return mysql;
        case DatabaseType::Sqlite: return sqlite;
    }
    return postgres;
}

std::size_t column_named(const QueryResult& r, std::string_view name) {
    for (std::size_t i = 0; i < r.columns.size(); ++i) {
        if (r.columns[i] == name) return i;
    }
    throw Error("no column found for name: " + std::string(name));
}

TableColumnStructure read_column(const Row& row, const ColumnCells& c) {
    TableColumnStructure col;
    col.name = cell_text(row, c.name, "column_name");
    col.data_type = cell_text(row, c.type, "data_type");
    col.is_nullable = c.is_nullable(row, c.nullable);
    col.default_value = cell_opt_text(row, c.dflt, "column_default");
    col.is_primary_key = c.is_primary(row, c.key);
    return col;
}

}  // namespace

std::vector<AiSchemaTable> QueryEngine::get_ai_schema_tables(const ConnectionManager& cm, const Uuid& connection_id) {
    PoolHandle pool = cm.find_pool(connection_id);
    const AiCatalog& catalog = ai_catalog(pool.kind);
    const bool listed = catalog.columns_sql != nullptr;
    // Ordered by "schema.table" (SQLite: the name) in byte order, whatever the server's collation
    // gave; SQLite's list comes in that order already.
    std::map<std::string, AiSchemaTable> by_key;
    for (const auto& row : run_statement(pool, catalog.tables_sql).rows) {
        std::optional<std::string> schema;
        if (!listed) schema = cell_text(row, 0, "table_schema");
        std::string name = cell_text(row, listed ? 0 : 1, "table_name");
        std::string type = cell_text(row, listed ? 1 : 2, "table_type");
        auto [it, inserted] = by_key.try_emplace(schema ? *schema + "." + name : name);
        AiSchemaTable& table = it->second;
        if (inserted) {
            table.name = std::move(name);
            table.schema = std::move(schema);
            table.is_view = is_view_type(type);
        }
        if (!listed) {
            table.columns.push_back(read_column(row, catalog.cells));
            continue;
        }
        QueryResult info = run_statement(pool, catalog.columns_sql(table.name));
        ColumnCells cells = catalog.cells;
        cells.name = column_named(info, "name");
        cells.type = column_named(info, "type");
        cells.nullable = column_named(info, "notnull");
        cells.dflt = column_named(info, "dflt_value");
        cells.key = column_named(info, "pk");
        for (const auto& col : info.rows) table.columns.push_back(read_column(col, cells));
    }
    std::vector<AiSchemaTable> out;
    out.reserve(by_key.size());
    for (auto& [key, table] : by_key) out.push_back(std::move(table));
    return out;
}

}  // namespace tavrino
