// One batch of CSV records into one table, in one transaction: every record of the batch is
// inserted and committed, or none is. One prepared INSERT serves every record, run by the
// engine's batched run (PostgreSQL pipeline mode, MariaDB array binding), so a batch costs a few
// round trips, not one per record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/connection_manager/connection_manager.hpp"
#include "core/query_engine/runner.hpp"
#include "importer/csv_reader.hpp"

namespace tavrino {

using ColumnMapping = std::vector<std::pair<std::string, std::string>>;

// Table column and the record's field position that fills it.
struct SelectedColumn {
    std::string column;
    std::uint64_t position = 0;
};

// A mapping key as a field position: ASCII digits, one optional leading "+", within 64 bits.
std::optional<std::uint64_t> parse_position(std::string_view key);

// With a mapping: each entry in order, by header field (exact match first) or by position;
// entries that are neither are passed over. Without one: every header field, in order.
std::vector<SelectedColumn> select_columns(const CsvRecord& header, const ColumnMapping& mapping);

// INSERT INTO "t" ("a", "b") VALUES ($1, $2) — MySQL with backticks and ?, SQLite with ?.
std::string insert_statement(std::string_view table_name, const std::vector<SelectedColumn>& columns,
                             std::string_view dialect);

// Throws Error: "No valid columns found for mapping", or the database client's message (the
// batch then is rolled back). `scratch`, when given, keeps the parameter rows' storage for the
// next call.
void insert_batch(const PoolHandle& target, std::string_view table_name, std::span<const CsvRecord> records,
                  const CsvRecord& header, const ColumnMapping& mapping, std::string_view dialect,
                  std::vector<ParamRow>* scratch = nullptr);

}  // namespace tavrino
