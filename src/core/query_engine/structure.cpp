// Columns, indexes, constraints, sizes and comment of one table, from the database's own catalog.
// The table name is bound as a parameter wherever the catalog query takes one; the MySQL index
// listing and the SQLite pragmas carry it as a quoted identifier.
#include <charconv>
#include <cstdint>
#include <string>
#include <variant>

#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"

namespace tavrino {

namespace {

using Params = std::vector<std::optional<std::string>>;

// The key test matches the constraint in the column's own schema and table, so a key on a table
// of the same name in another schema does not mark this one.
constexpr const char* kPgColumnsSql =
    "SELECT column_name, data_type, is_nullable, column_default, "
    "EXISTS ( SELECT 1 FROM information_schema.key_column_usage kcu "
    "JOIN information_schema.table_constraints tc "
    "ON kcu.constraint_name = tc.constraint_name AND kcu.constraint_schema = tc.constraint_schema "
    "AND kcu.table_schema = tc.table_schema AND kcu.table_name = tc.table_name "
    "WHERE kcu.table_schema = c.table_schema AND kcu.table_name = c.table_name "
    "AND kcu.column_name = c.column_name AND tc.constraint_type = 'PRIMARY KEY' ) as is_primary "
    "FROM information_schema.columns c WHERE table_name = $1 AND table_schema = $2 ORDER BY ordinal_position;";
constexpr const char* kPgIndexesSql =
    "SELECT indexname, indexdef FROM pg_indexes WHERE tablename = $1 AND schemaname = $2;";
constexpr const char* kPgConstraintsSql =
    "SELECT constraint_name, constraint_type FROM information_schema.table_constraints "
    "WHERE table_name = $1 AND table_schema = $2;";
// The sizes and comment of a relation named by `rel`, an expression over the parameters.
std::string pg_metadata_sql(const std::string& rel) {
    return "SELECT pg_size_pretty(pg_total_relation_size(" + rel + ")) as total_size, " +
           "pg_size_pretty(pg_relation_size(" + rel + ")) as data_size, " +
           "pg_size_pretty(pg_indexes_size(" + rel + ")) as index_size, " + "obj_description(" + rel +
           "::regclass, 'pg_class') as comment";
}
// Without a schema the table is named as the search path finds it; with one, in that schema.
const std::string kPgMetadataSql = pg_metadata_sql("quote_ident($1)");
const std::string kPgSchemaMetadataSql = pg_metadata_sql("(quote_ident($2) || '.' || quote_ident($1))");

constexpr const char* kMyColumnsSql =
    "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, COLUMN_KEY, COLUMN_COMMENT "
    "FROM information_schema.COLUMNS WHERE TABLE_NAME = ? AND TABLE_SCHEMA = DATABASE() ORDER BY ORDINAL_POSITION;";
constexpr const char* kMyConstraintsSql =
    "SELECT CONSTRAINT_NAME, CONSTRAINT_TYPE FROM information_schema.TABLE_CONSTRAINTS "
    "WHERE TABLE_NAME = ? AND TABLE_SCHEMA = DATABASE();";
// Limited to the current database: a table of the same name elsewhere must not answer for it.
constexpr const char* kMyMetadataSql =
    "SELECT (DATA_LENGTH + INDEX_LENGTH) as total_size, DATA_LENGTH as data_size, INDEX_LENGTH as index_size, "
    "TABLE_COMMENT as comment FROM information_schema.TABLES WHERE TABLE_NAME = ? AND TABLE_SCHEMA = DATABASE()";

// Position of a result column read by name.
std::size_t column_index(const QueryResult& r, std::string_view name) {
    for (std::size_t i = 0; i < r.columns.size(); ++i) {
        if (r.columns[i] == name) return i;
    }
    throw Error("The catalog result has no column \"" + std::string(name) + "\"");
}

// SQLite pragmas read a null as an empty text.
std::string sqlite_text(const Row& row, std::size_t i, std::string_view column) {
    return cell_opt_text(row, i, column).value_or(std::string());
}

std::int32_t cell_i32(const Row& row, std::size_t i, std::string_view column) {
    std::int64_t v = cell_i64(row, i, column);
    if (v < INT32_MIN || v > INT32_MAX) {
        throw Error("The value of column \"" + std::string(column) + "\" is out of range for a 32-bit integer");
    }
    return static_cast<std::int32_t>(v);
}

std::optional<std::string> lenient_text(const Row& row, std::size_t i) {
    if (i >= row.size()) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&row[i])) return *s;
    return std::nullopt;
}

// A byte count as "{n / 1024} KB"; a value that is not a non-negative whole number gives null.
std::optional<std::string> kilobytes(const Row& row, std::size_t i) {
    if (i >= row.size()) return std::nullopt;
    std::optional<std::uint64_t> n;
    const Cell& c = row[i];
    if (auto* u = std::get_if<std::uint64_t>(&c)) {
        n = *u;
    } else if (auto* s = std::get_if<std::int64_t>(&c)) {
        if (*s >= 0) n = static_cast<std::uint64_t>(*s);
    } else if (auto* t = std::get_if<std::string>(&c)) {
        std::uint64_t v = 0;
        auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
        if (ec == std::errc() && end == t->data() + t->size() && !t->empty()) n = v;
    }
    if (!n) return std::nullopt;
    return std::to_string(*n >> 10) + " KB";
}

// A server's column listing: each row begins with name, type, nullability and default; `more`
// reads the kind's own columns after them.
template <class More>
std::vector<TableColumnStructure> listed_columns(const PoolHandle& pool, const char* sql, const Params& p, More more) {
    std::vector<TableColumnStructure> out;
    for (const auto& row : run_statement(pool, sql, p).rows) {
        TableColumnStructure c;
        c.name = cell_text(row, 0, "column name");
        c.data_type = cell_text(row, 1, "data type");
        c.is_nullable = cell_text(row, 2, "nullable") == "YES";
        c.default_value = cell_opt_text(row, 3, "default");
        more(row, c);
        out.push_back(std::move(c));
    }
    return out;
}

// Constraint listings: rows of (name, type).
void append_constraints(const PoolHandle& pool, const char* sql, const Params& p, TableStructure& s) {
    QueryResult cons = run_statement(pool, sql, p);
    for (const auto& row : cons.rows) {
        s.constraints.push_back({cell_text(row, 0, "constraint name"), cell_text(row, 1, "constraint type"), ""});
    }
}

// The catalog statements read the given schema, "public" when none is given.
TableStructure pg_structure(const PoolHandle& pool, const std::string& table, const std::optional<std::string>& schema) {
    const Params p{table, schema.value_or("public")};
    TableStructure s;
    s.columns = listed_columns(pool, kPgColumnsSql, p, [](const Row& row, TableColumnStructure& c) {
        c.is_primary_key = cell_bool(row, 4, "is_primary");
    });
    QueryResult idx = run_statement(pool, kPgIndexesSql, p);
    for (const auto& row : idx.rows) {
        TableIndexStructure i;
        i.name = cell_text(row, 0, "indexname");
        i.is_unique = cell_text(row, 1, "indexdef").find("UNIQUE") != std::string::npos;
        i.index_type = "btree";
        s.indexes.push_back(std::move(i));
    }
    append_constraints(pool, kPgConstraintsSql, p, s);
    return s;
}

void my_indexes(const PoolHandle& pool, const std::string& table, std::vector<TableIndexStructure>& indexes) {
    QueryResult idx = run_statement(pool, "SHOW INDEX FROM " + quote_identifier(table, "mysql"));
    const std::size_t key_col = column_index(idx, "Key_name");
    const std::size_t name_col = column_index(idx, "Column_name");
    const std::size_t non_unique_col = column_index(idx, "Non_unique");
    const std::size_t type_col = column_index(idx, "Index_type");
    // Grouped by key name; records keep the order in which their keys first appear.
    for (const auto& row : idx.rows) {
        std::string key = cell_text(row, key_col, "Key_name");
        std::string column = cell_text(row, name_col, "Column_name");
        std::int32_t non_unique = cell_i32(row, non_unique_col, "Non_unique");
        std::string type = cell_text(row, type_col, "Index_type");
        TableIndexStructure* rec = nullptr;
        for (auto& existing : indexes) {
            if (existing.name == key) {
                rec = &existing;
                break;
            }
        }
        if (!rec) {
            indexes.push_back({key, {}, non_unique == 0, std::move(type)});
            rec = &indexes.back();
        }
        rec->columns.push_back(std::move(column));
    }
}

TableStructure my_structure(const PoolHandle& pool, const std::string& table, const std::optional<std::string>&) {
    const Params p{table};
    TableStructure s;
    s.columns = listed_columns(pool, kMyColumnsSql, p, [](const Row& row, TableColumnStructure& c) {
        // MariaDB writes a NULL default as the bare word NULL (a text default comes quoted).
        if (c.default_value && *c.default_value == "NULL") c.default_value.reset();
        c.is_primary_key = cell_text(row, 4, "COLUMN_KEY") == "PRI";
        c.comment = cell_opt_text(row, 5, "COLUMN_COMMENT");
    });

    // The server refuses to list the indexes of a table that does not exist; such a table simply
    // has none, like on the other kinds.
    if (!s.columns.empty()) my_indexes(pool, table, s.indexes);

    append_constraints(pool, kMyConstraintsSql, p, s);
    return s;
}

TableStructure sqlite_structure(const PoolHandle& pool, const std::string& table,
                                const std::optional<std::string>&) {
    const std::string quoted = quote_identifier(table, "sqlite");
    TableStructure s;

    QueryResult cols = run_statement(pool, "PRAGMA table_info(" + quoted + ")");
    {
        const std::size_t name = column_index(cols, "name"), type = column_index(cols, "type"),
                          notnull = column_index(cols, "notnull"), dflt = column_index(cols, "dflt_value"),
                          pk = column_index(cols, "pk");
        for (const auto& row : cols.rows) {
            TableColumnStructure c;
            c.name = sqlite_text(row, name, "name");
            c.data_type = sqlite_text(row, type, "type");
            c.is_nullable = cell_i32(row, notnull, "notnull") == 0;
            c.default_value = cell_opt_text(row, dflt, "dflt_value");
            c.is_primary_key = cell_i32(row, pk, "pk") > 0;
            s.columns.push_back(std::move(c));
        }
    }

    QueryResult list = run_statement(pool, "PRAGMA index_list(" + quoted + ")");
    {
        const std::size_t name = column_index(list, "name"), unique = column_index(list, "unique");
        for (const auto& row : list.rows) {
            TableIndexStructure i;
            i.name = sqlite_text(row, name, "name");
            i.is_unique = cell_i32(row, unique, "unique") > 0;
            i.index_type = "btree";
            QueryResult info = run_statement(pool, "PRAGMA index_info(" + quote_identifier(i.name, "sqlite") + ")");
            const std::size_t col = column_index(info, "name");
            // An expression column has no name: an empty text.
            for (const auto& irow : info.rows) i.columns.push_back(sqlite_text(irow, col, "name"));
            s.indexes.push_back(std::move(i));
        }
    }

    QueryResult fks = run_statement(pool, "PRAGMA foreign_key_list(" + quoted + ")");
    {
        const std::size_t parent = column_index(fks, "table"), from = column_index(fks, "from"),
                          to = column_index(fks, "to");
        for (const auto& row : fks.rows) {
            std::string p = sqlite_text(row, parent, "table");
            std::string f = sqlite_text(row, from, "from");
            // A key that names no parent column has a null "to": the definition ends in "()".
            std::string t = sqlite_text(row, to, "to");
            s.constraints.push_back({"fk_" + p + "_" + f, "FOREIGN KEY", f + " -> " + p + "(" + t + ")"});
        }
    }
    return s;
}

const Row& one_row(const QueryResult& r, const std::string& table) {
    if (r.rows.empty()) throw Error("No catalog row was found for the table " + table);
    return r.rows.front();
}

TableMetadata pg_metadata(const PoolHandle& pool, const std::string& table, const std::optional<std::string>& schema) {
    QueryResult r = schema ? run_statement(pool, kPgSchemaMetadataSql, {table, *schema})
                           : run_statement(pool, kPgMetadataSql, {table});
    const Row& row = one_row(r, table);
    return {lenient_text(row, 0), lenient_text(row, 1), lenient_text(row, 2), lenient_text(row, 3)};
}

TableMetadata my_metadata(const PoolHandle& pool, const std::string& table, const std::optional<std::string>&) {
    QueryResult r = run_statement(pool, kMyMetadataSql, {table});
    const Row& row = one_row(r, table);
    return {kilobytes(row, 0), kilobytes(row, 1), kilobytes(row, 2), lenient_text(row, 3)};
}

TableMetadata sqlite_metadata(const PoolHandle&, const std::string&, const std::optional<std::string>&) {
    TableMetadata m;
    m.total_size = m.data_size = m.index_size = "Unknown";
    return m;
}

// The structure readers of each kind, in the order of DatabaseType.
struct StructureReaders {
    TableStructure (*structure)(const PoolHandle&, const std::string&, const std::optional<std::string>&);
    TableMetadata (*metadata)(const PoolHandle&, const std::string&, const std::optional<std::string>&);
};
constexpr StructureReaders kReaders[] = {
    {&pg_structure, &pg_metadata},
    {&my_structure, &my_metadata},
    {&sqlite_structure, &sqlite_metadata},
};

const StructureReaders& readers(DatabaseType kind) { return kReaders[static_cast<std::size_t>(kind)]; }

}  // namespace

TableStructure QueryEngine::get_table_structure(const ConnectionManager& cm, const Uuid& connection_id,
                                                const std::string& table_name,
                                                const std::optional<std::string>& schema) {
    PoolHandle pool = cm.find_pool(connection_id);
    return readers(pool.kind).structure(pool, table_name, schema);
}

TableMetadata QueryEngine::get_table_metadata(const ConnectionManager& cm, const Uuid& connection_id,
                                              const std::string& table_name,
                                              const std::optional<std::string>& schema) {
    PoolHandle pool = cm.find_pool(connection_id);
    return readers(pool.kind).metadata(pool, table_name, schema);
}

}  // namespace tavrino
