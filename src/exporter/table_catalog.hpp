// What a script needs to know of a table beyond its rows, read from the database's catalog: the
// columns its INSERT statements leave out or override, and PostgreSQL table definitions built
// from the catalog (PostgreSQL has no statement that returns one).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/connection_manager/connection_manager.hpp"
#include "exporter/row_converters.hpp"

namespace tavrino::exporter {

// The INSERT target of a table: `quoted_table` is the name as the SELECT writes it (PostgreSQL:
// maybe schema-qualified); `table` the bare name (MySQL, SQLite look it up by it). A table the
// catalog does not know gets no omissions: its SELECT then fails with the database's message.
InsertTarget insert_target(const PoolHandle& pool, std::string quoted_table, std::string_view table);

// What a MySQL export selects from `table`: "*", or, when the table has FLOAT columns, its
// visible columns in order with each FLOAT read as DOUBLE: the text protocol sends a FLOAT with 6
// significant digits only, the DOUBLE of the same value exactly (its widened value, which is what
// the converters write for a FLOAT anyway).
std::string mysql_select_list(const PoolHandle& pool, std::string_view table);

// A PostgreSQL table's definition, in the pieces a script places apart.
struct PgDefinition {
    // The sequences the table owns, CREATE TABLE (columns, types, defaults, NOT NULL, identity
    // and generated columns, primary key, unique and check constraints) and the sequences'
    // OWNED BY: statements separated by ";\n\n", the last without its semicolon.
    std::string table;
    // After the rows: moves each identity or serial sequence past them, ";\n" after each.
    std::string sequences;
    // After every table of the script: foreign keys, indexes and the like.
    struct Deferred {
        std::string sql;         // a whole statement with its ";\n"
        std::string references;  // a foreign key's referenced table (oid); empty otherwise
        std::string name;        // the constraint's name, for the note when it is left out
    };
    std::vector<Deferred> deferred;
    std::string oid;  // the table's oid
};

// Reads the definition of the table that `SELECT * FROM "{table_name}"` reads (found through the
// session's search path, as that statement finds it); the table is named as that statement names
// it, other names as the session sees them (qualified only when not on the search path). A name
// that is no table throws Error naming it: "relation \"{table_name}\" does not exist".
PgDefinition read_pg_definition(const PoolHandle& pool, const std::string& table_name);

}  // namespace tavrino::exporter
