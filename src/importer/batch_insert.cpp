#include "importer/batch_insert.hpp"

#include <limits>

#include "core/dialect/dialect.hpp"
#include "core/query_engine/runner.hpp"

namespace tavrino {

std::optional<std::uint64_t> parse_position(std::string_view key) {
    if (!key.empty() && key.front() == '+') key.remove_prefix(1);
    if (key.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::vector<SelectedColumn> select_columns(const CsvRecord& header, const ColumnMapping& mapping) {
    std::vector<SelectedColumn> out;
    if (mapping.empty()) {
        for (std::size_t i = 0; i < header.size(); ++i) out.push_back({std::string(header[i]), i});
        return out;
    }
    for (const auto& [key, column] : mapping) {
        bool found = false;
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i] == key) {
                out.push_back({column, i});
                found = true;
                break;
            }
        }
        if (found) continue;
        if (auto pos = parse_position(key)) out.push_back({column, *pos});
    }
    return out;
}

std::string insert_statement(std::string_view table_name, const std::vector<SelectedColumn>& columns,
                             std::string_view dialect) {
    const dialect::Kind kind = dialect::from_name(dialect);
    std::string sql = "INSERT INTO " + dialect::quote_identifier(table_name, kind) + " (";
    std::string values;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) {
            sql += ", ";
            values += ", ";
        }
        sql += dialect::quote_identifier(columns[i].column, kind);
        values += kind == dialect::Kind::Postgres ? "$" + std::to_string(i + 1) : std::string("?");
    }
    return sql + ") VALUES (" + values + ")";
}

void insert_batch(const PoolHandle& target, std::string_view table_name, std::span<const CsvRecord> records,
                  const CsvRecord& header, const ColumnMapping& mapping, std::string_view dialect,
                  std::vector<ParamRow>* scratch) {
    if (records.empty()) return;
    std::vector<SelectedColumn> columns = select_columns(header, mapping);
    if (columns.empty()) throw Error("No valid columns found for mapping");
    std::string sql = insert_statement(table_name, columns, dialect);
    // Every value is a text, never NULL: a position past a record's end gives the empty text.
    // The rows keep their storage from one batch to the next.
    std::vector<ParamRow> local;
    std::vector<ParamRow>& rows = scratch ? *scratch : local;
    rows.resize(records.size());
    for (std::size_t r = 0; r < records.size(); ++r) {
        rows[r].resize(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::uint64_t pos = columns[c].position;
            std::string_view v = pos < records[r].size() ? records[r][pos] : std::string_view();
            if (rows[r][c]) {
                rows[r][c]->assign(v);
            } else {
                rows[r][c].emplace(v);
            }
        }
    }
    run_batch(target, sql, rows);
}

}  // namespace tavrino
