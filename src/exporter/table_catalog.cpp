/*
 * Asks the database's catalog about one table and turns the answers into SQL text: the columns an
 * INSERT skips or overrides, the select list of a MySQL export, or a PostgreSQL table's
 * definition. The definition starts by resolving the name to an oid; sequences, columns,
 * constraints and indexes are then queried by that oid, and the sequence rows are used again while
 * identity columns are written. Queries and the code reading them are joined by the position of
 * each selected value, so a query and its text_at indexes must change together.
 */
#include "exporter/table_catalog.hpp"

#include "core/dialect/dialect.hpp"
#include "core/error.hpp"
#include "core/query_engine/runner.hpp"

namespace tavrino::exporter {
namespace {

using Params = std::vector<std::optional<std::string>>;

// A NULL, a cell of another type and an index past the row's end all come back as an empty string;
// code that must tell NULL from empty text asks null_at.
std::string text_at(const Row& row, std::size_t i) {
    if (i < row.size()) {
        if (auto* s = std::get_if<std::string>(&row[i])) return *s;
    }
    return {};
}

bool null_at(const Row& row, std::size_t i) { return i >= row.size() || std::holds_alternative<std::monostate>(row[i]); }

std::string pg_quote(std::string_view name) { return dialect::quote_identifier(name, dialect::Kind::Postgres); }

// Doubles each single quote, so it's becomes 'it''s'. Double quotes stay as they are, because
// setval needs a name's identifier quotes inside the literal to find the sequence.
std::string pg_literal(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// Every catalog value is read as text, so 64-bit numbers stay exact.
constexpr const char* kPgTable =
    "SELECT c.oid::text, c.relkind::text, c.relpersistence::text FROM pg_catalog.pg_class c "
    "WHERE c.oid = pg_catalog.to_regclass($1)";

// Booleans cast to text read true and false, the words the reader compares with. The collation is
// NULL unless it differs from the type's own, so a plain column gets no COLLATE clause.
constexpr const char* kPgColumns =
    "SELECT a.attname::text, pg_catalog.format_type(a.atttypid, a.atttypmod), a.attnotnull::text, "
    "pg_catalog.pg_get_expr(d.adbin, d.adrelid), a.attidentity::text, a.attgenerated::text, "
    "CASE WHEN a.attcollation <> 0 AND a.attcollation <> t.typcollation "
    "THEN a.attcollation::pg_catalog.regcollation::text END, "
    "(a.atttypid IN (20, 21, 23))::text "
    "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
    "LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
    "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum";

// The sequences tied to the table's columns: serial ones (owned, 'a') and identities ('i').
constexpr const char* kPgSequences =
    "SELECT a.attname::text, dep.deptype::text, sc.oid::pg_catalog.regclass::text, sc.relname::text, "
    "pg_catalog.format_type(s.seqtypid, NULL), s.seqstart::text, s.seqincrement::text, s.seqmin::text, "
    "s.seqmax::text, s.seqcache::text, s.seqcycle::text, "
    "CASE WHEN pg_catalog.has_sequence_privilege(sc.oid, 'SELECT,USAGE') "
    "THEN pg_catalog.pg_sequence_last_value(sc.oid)::text END, "
    "(a.atttypid IN (20, 21, 23))::text "
    "FROM pg_catalog.pg_depend dep "
    "JOIN pg_catalog.pg_sequence s ON s.seqrelid = dep.objid "
    "JOIN pg_catalog.pg_class sc ON sc.oid = s.seqrelid "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = dep.refobjid AND a.attnum = dep.refobjsubid "
    "WHERE dep.classid = 'pg_catalog.pg_class'::pg_catalog.regclass "
    "AND dep.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass "
    "AND dep.refobjid = $1::oid AND dep.deptype IN ('a', 'i') ORDER BY a.attnum, sc.relname";

constexpr const char* kPgConstraints =
    "SELECT con.conname::text, con.contype::text, pg_catalog.pg_get_constraintdef(con.oid), "
    "con.convalidated::text, con.confrelid::text, con.conislocal::text "
    "FROM pg_catalog.pg_constraint con WHERE con.conrelid = $1::oid AND con.contype IN ('p', 'u', 'c', 'f', 'x') "
    "ORDER BY CASE con.contype WHEN 'p' THEN 0 WHEN 'u' THEN 1 WHEN 'c' THEN 2 ELSE 3 END, con.conname";

// Indexes that no constraint stands for; the pretty form names the table as the session sees it
// (the plain form always qualifies it with its schema).
constexpr const char* kPgIndexes =
    "SELECT pg_catalog.pg_get_indexdef(i.indexrelid, 0, true) FROM pg_catalog.pg_index i "
    "JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid WHERE i.indrelid = $1::oid AND NOT EXISTS ("
    "SELECT 1 FROM pg_catalog.pg_constraint k WHERE k.conindid = i.indexrelid AND k.conrelid = i.indrelid "
    "AND k.contype IN ('p', 'u', 'x')) ORDER BY ic.relname";

std::string sequence_options(const Row& s) {
    return "START WITH " + text_at(s, 5) + " INCREMENT BY " + text_at(s, 6) + " MINVALUE " + text_at(s, 7) +
           " MAXVALUE " + text_at(s, 8) + " CACHE " + text_at(s, 9) + (text_at(s, 10) == "true" ? " CYCLE" : " NO CYCLE");
}

// Moves the sequence past the restored rows, or to where the source's sequence stands when that
// is further; a sequence never drawn from and no rows leave it fresh.
std::string setval_statement(const Row& s, const std::string& sequence, const std::string& table) {
    // PostgreSQL refuses an increment of zero, so the sign alone gives the direction. A descending
    // sequence moves towards smaller numbers, which swaps MAX with MIN and GREATEST with LEAST
    // below.
    const bool ascending = !text_at(s, 6).starts_with('-');
    const std::string column = pg_quote(text_at(s, 0));
    const std::string rows = text_at(s, 12) == "true" ? std::string(ascending ? "MAX(" : "MIN(") + column + ")::bigint"
                                                      : std::string("NULL::bigint");
    const std::string last = null_at(s, 11) ? "NULL::bigint" : text_at(s, 11) + "::bigint";
    // GREATEST and LEAST skip NULL arguments in PostgreSQL, so v is NULL only when there is
    // neither a row value nor a last value. With rows up to 40 and a last value of 42, v is 42.
    const std::string v = std::string(ascending ? "GREATEST(" : "LEAST(") + rows + ", " + last + ")";
    // Rows may hold numbers beyond the sequence's limit, which setval would refuse. With a maximum
    // of 100 and a row holding 250, the bound gives 100.
    const std::string bound = ascending ? "LEAST(v, " + text_at(s, 8) + ")" : "GREATEST(v, " + text_at(s, 7) + ")";
    // The last argument of setval says whether the value counts as drawn. With v at 42 and an
    // increment of 1 the next number is 43; with v NULL the sequence is set to its start value as
    // not yet drawn, so the start value itself comes next.
    return "SELECT pg_catalog.setval(" + pg_literal(sequence) + ", CASE WHEN v IS NULL THEN " + text_at(s, 5) +
           " ELSE " + bound + " END, v IS NOT NULL) FROM (SELECT " + v + " AS v FROM " + table + ") s;\n";
}

}  // namespace

InsertTarget insert_target(const PoolHandle& pool, std::string quoted_table, std::string_view table) {
    InsertTarget t;
    t.quoted_table = std::move(quoted_table);
    const std::string name(table);
    switch (pool.kind) {
        case DatabaseType::Postgres: {
            // to_regclass reads its argument as SQL would, so it needs the quoted name; a bare one
            // would be folded to lower case. For an unknown name it gives NULL rather than an
            // error, and the query returns no rows.
            QueryResult r = run_statement(
                pool,
                "SELECT a.attname::text, (a.attgenerated <> '')::text FROM pg_catalog.pg_attribute a "
                "WHERE a.attrelid = pg_catalog.to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped "
                "AND (a.attgenerated <> '' OR a.attidentity = 'a')",
                Params{t.quoted_table});
            for (const auto& row : r.rows) {
                (text_at(row, 1) == "true" ? t.generated : t.always_identity).push_back(text_at(row, 0));
            }
            break;
        }
        case DatabaseType::MySql: {
            // The first comparison lets the server look the one table up; the second keeps the
            // name's case.
            QueryResult r = run_statement(
                pool,
                "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                "AND TABLE_NAME = ? AND CAST(TABLE_NAME AS BINARY) = CAST(? AS BINARY) "
                "AND (EXTRA LIKE '%VIRTUAL GENERATED%' OR EXTRA LIKE '%STORED GENERATED%')",
                Params{name, name});
            // The long patterns matter: MySQL also reports DEFAULT_GENERATED in EXTRA for columns
            // with an expression default, and those do take a value in an INSERT.
            for (const auto& row : r.rows) t.generated.push_back(text_at(row, 0));
            break;
        }
        case DatabaseType::Sqlite: {
            // table_xinfo lists generated columns, which table_info leaves out; 2 and 3 mark the
            // virtual and stored ones.
            QueryResult r =
                run_statement(pool, "SELECT name FROM pragma_table_xinfo(?) WHERE hidden IN (2, 3)", Params{name});
            for (const auto& row : r.rows) t.generated.push_back(text_at(row, 0));
            break;
        }
    }
    return t;
}

std::string mysql_select_list(const PoolHandle& pool, std::string_view table) {
    const std::string name(table);
    QueryResult r = run_statement(
        pool,
        "SELECT COLUMN_NAME, DATA_TYPE, EXTRA FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = ? AND CAST(TABLE_NAME AS BINARY) = CAST(? AS BINARY) ORDER BY ORDINAL_POSITION",
        Params{name, name});
    bool any_float = false;
    std::string list;
    for (const auto& row : r.rows) {
        // SELECT * leaves invisible columns out; so does the list.
        if (text_at(row, 2).find("INVISIBLE") != std::string::npos) continue;
        const std::string column = dialect::quote_identifier(text_at(row, 0), dialect::Kind::MySql);
        if (!list.empty()) list += ", ";
        if (text_at(row, 1) == "float") {
            any_float = true;
            // The alias keeps the column's own name in the result; without it the column would be
            // named after the CAST expression.
            list += "CAST(" + column + " AS DOUBLE) AS " + column;
        } else {
            list += column;
        }
    }
    // Without a visible FLOAT the list is dropped, which also covers a table the lookup did not
    // find. Columns id and f, with f a FLOAT, give id, CAST(f AS DOUBLE) AS f, each name quoted.
    return any_float ? list : "*";
}

PgDefinition read_pg_definition(const PoolHandle& pool, const std::string& table_name) {
    const std::string table = pg_quote(table_name);
    QueryResult rel = run_statement(pool, kPgTable, Params{table});
    if (rel.rows.empty()) throw Error("relation \"" + table_name + "\" does not exist");
    const std::string kind = text_at(rel.rows[0], 1);
    if (kind != "r" && kind != "p") throw Error("\"" + table_name + "\" is not a table");
    PgDefinition def;
    def.oid = text_at(rel.rows[0], 0);
    const Params oid{def.oid};

    QueryResult sequences = run_statement(pool, kPgSequences, oid);
    // Each OWNED BY piece opens with the semicolon that ends the statement before it, which leaves
    // the last one without its own. The pieces wait here because they name a column that exists
    // only after CREATE TABLE.
    std::string owned_after;
    for (const auto& s : sequences.rows) {
        const std::string column = text_at(s, 0);
        // An identity's sequence is made by CREATE TABLE; an owned one is made before it.
        const bool identity = text_at(s, 1) == "i";
        // The regclass text is already quoted and qualified where needed, so quoting it again
        // would break it; relname is raw and does need quoting.
        const std::string name = identity ? pg_quote(text_at(s, 3)) : text_at(s, 2);
        if (!identity) {
            def.table += "CREATE SEQUENCE " + name + " AS " + text_at(s, 4) + " " + sequence_options(s) + ";\n\n";
            owned_after += ";\n\nALTER SEQUENCE " + name + " OWNED BY " + table + "." + pg_quote(column);
        }
        def.sequences += setval_statement(s, name, table);
    }

    QueryResult columns = run_statement(pool, kPgColumns, oid);
    std::vector<std::string> lines;
    for (const auto& c : columns.rows) {
        const std::string column = text_at(c, 0);
        std::string line = "    " + pg_quote(column) + " " + text_at(c, 1);
        if (!null_at(c, 6)) line += " COLLATE " + text_at(c, 6);
        const std::string identity = text_at(c, 4);
        const std::string generated = text_at(c, 5);
        // This test comes before the default's, as both read value 3: a generated column's
        // expression would otherwise be written as a DEFAULT.
        if (!generated.empty()) {
            line += " GENERATED ALWAYS AS (" + text_at(c, 3) + ") STORED";
        } else if (!null_at(c, 3)) {
            line += " DEFAULT " + text_at(c, 3);
        }
        if (!identity.empty()) {
            line += identity == "a" ? " GENERATED ALWAYS AS IDENTITY" : " GENERATED BY DEFAULT AS IDENTITY";
            // The sequence is named explicitly because the setval statement built above refers to
            // it by that name, not by one PostgreSQL would pick.
            for (const auto& s : sequences.rows) {
                if (text_at(s, 1) == "i" && text_at(s, 0) == column) {
                    line += " (SEQUENCE NAME " + pg_quote(text_at(s, 3)) + " " + sequence_options(s) + ")";
                    break;
                }
            }
        }
        if (text_at(c, 2) == "true") line += " NOT NULL";
        lines.push_back(std::move(line));
    }

    QueryResult constraints = run_statement(pool, kPgConstraints, oid);
    for (const auto& k : constraints.rows) {
        const std::string name = pg_quote(text_at(k, 0));
        const std::string type = text_at(k, 1);
        const std::string body = text_at(k, 2);
        // Foreign keys must wait until the referenced table exists. A check that is not validated
        // waits too, since the table's rows may break it and its definition carries NOT VALID,
        // which belongs to ALTER TABLE.
        const bool inline_kind = type == "p" || type == "u" || (type == "c" && text_at(k, 3) == "true");
        if (inline_kind) {
            if (text_at(k, 5) == "true") lines.push_back("    CONSTRAINT " + name + " " + body);
            continue;
        }
        def.deferred.push_back({"ALTER TABLE " + table + " ADD CONSTRAINT " + name + " " + body + ";\n",
                                type == "f" ? text_at(k, 4) : std::string(), text_at(k, 0)});
    }
    QueryResult indexes = run_statement(pool, kPgIndexes, oid);
    for (const auto& i : indexes.rows) def.deferred.push_back({text_at(i, 0) + ";\n", {}, {}});

    def.table += std::string(text_at(rel.rows[0], 2) == "u" ? "CREATE UNLOGGED TABLE " : "CREATE TABLE ") + table + " (";
    // Columns and inline constraints share one list, so the comma goes before every entry but the
    // first and none trails.
    for (std::size_t i = 0; i < lines.size(); ++i) def.table += (i ? ",\n" : "\n") + lines[i];
    def.table += "\n)";
    def.table += owned_after;
    return def;
}

}  // namespace tavrino::exporter
