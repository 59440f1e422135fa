// The catalog statements of each kind, as the catalog commands run them (the benchmarks run the
// same texts).
#pragma once

#include <cstddef>
#include <string>

#include "core/model.hpp"

namespace tavrino {

struct CatalogStatements {
    std::string databases;             // one database name per row
    std::size_t databases_column = 0;  // the column holding it
    std::string tables;                // base-table names, first column
    // Sidebar: rows of (name, type[, schema]); routines rows of (name, type, schema) or none.
    std::string sidebar_tables;
    std::string sidebar_routines;
    std::string view_type;  // the type text of a view
    bool has_schema = true;
};

const CatalogStatements& catalog_statements(DatabaseType kind);

}  // namespace tavrino
