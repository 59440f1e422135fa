// One batch of CSV records into one table, in one transaction: every record of the batch is
// inserted and committed, or none is. One prepared INSERT serves every record; the batch goes
// to the server at once (PostgreSQL pipeline mode, MariaDB array binding), so a batch costs a
// few round trips, not one per record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/connection_manager/connection_manager.hpp"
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
// batch then is rolled back).
void insert_batch(const PoolHandle& target, std::string_view table_name, std::span<const CsvRecord> records,
                  const CsvRecord& header, const ColumnMapping& mapping, std::string_view dialect);

// The values of one batch: row r's parameter p, borrowed from the records (the empty text where
// a record has no field at the selected position).
class BatchValues {
public:
    BatchValues(std::span<const CsvRecord> records, const std::vector<SelectedColumn>& columns)
        : records_(records), columns_(columns) {}
    std::size_t rows() const noexcept { return records_.size(); }
    std::size_t params() const noexcept { return columns_.size(); }
    std::string_view value(std::size_t r, std::size_t p) const noexcept {
        const CsvRecord& rec = records_[r];
        std::uint64_t pos = columns_[p].position;
        // Never a null pointer: client libraries bind a null text as NULL.
        return pos < rec.size() ? rec[pos] : std::string_view("", 0);
    }
    // The same value as a C string.
    const char* c_str(std::size_t r, std::size_t p) const noexcept {
        const CsvRecord& rec = records_[r];
        std::uint64_t pos = columns_[p].position;
        return pos < rec.size() ? rec.c_str(pos) : "";
    }

private:
    std::span<const CsvRecord> records_;
    const std::vector<SelectedColumn>& columns_;
};

// Runs `sql` once per row of `values` on one connection of the pool inside one transaction.
void run_batch_in_transaction(const PoolHandle& pool, const std::string& sql, const BatchValues& values);

}  // namespace tavrino
