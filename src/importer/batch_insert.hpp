// One batch of CSV records into one table, in one transaction: every record of the batch is
// inserted and committed, or none is. PostgreSQL takes the batch through COPY FROM STDIN (the
// server then neither parses nor plans a statement per record); the others run one prepared
// INSERT for every record (MariaDB array binding, SQLite one statement stepped per record).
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

// COPY "t" ("a", "b") FROM STDIN (FORMAT csv, FORCE_NOT_NULL ("a", "b")): an empty field
// stays the empty text, as with the INSERT.
std::string copy_statement(std::string_view table_name, const std::vector<SelectedColumn>& columns);
// Neither libpq nor SQLite takes a text with a NUL character whole: BatchRowError for the first
// record that holds one in a selected field.
void refuse_nul_fields(std::span<const CsvRecord> records, const std::vector<SelectedColumn>& columns);
// The batch as COPY's CSV data, one line per record; a field is quoted only when it must be.
void append_copy_data(std::string& out, std::span<const CsvRecord> records, const std::vector<SelectedColumn>& columns);

// Throws Error: "No valid columns found for mapping", or the database client's message (the
// batch then is rolled back); BatchRowError when the failure belongs to one record (its index in
// `records`), a value holding a NUL character included. `scratch`, when given, keeps the
// parameter rows' storage for the next call.
void insert_batch(const PoolHandle& target, std::string_view table_name, std::span<const CsvRecord> records,
                  const CsvRecord& header, const ColumnMapping& mapping, std::string_view dialect,
                  std::vector<ParamRow>* scratch = nullptr);

}  // namespace tavrino
