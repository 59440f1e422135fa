/*
 * Writes a batch of CSV records into a table. insert_batch leads: select_columns settles which
 * field feeds which column, refuse_nul_fields checks the chosen values, and the dialect then
 * decides between COPY data for run_copy_in and a parameterised INSERT for run_batch. Statement
 * and values must be built from the same SelectedColumn list, because its order is all that ties a
 * value to its column.
 */
#include "importer/batch_insert.hpp"

#include <limits>

#include "core/dialect/dialect.hpp"
#include "core/query_engine/runner.hpp"

namespace tavrino {

// "+7" and "007" both give 7, while "", "+", "-1" and "1a" give no value.
std::optional<std::uint64_t> parse_position(std::string_view key) {
    if (!key.empty() && key.front() == '+') key.remove_prefix(1);
    if (key.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since n * 10 + d could wrap. For n = 1844674407370955161 a
        // last digit of 5 just fits (the 64-bit maximum), and 6 is refused because the bound drops
        // to 1844674407370955160.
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
                // When a header name occurs twice, its first field is used.
                break;
            }
        }
        if (found) continue;
        // Positions count from zero, so key "0" is the first field. The number is not held against
        // the header's size: one past the end keeps its column, which field_at then fills with
        // empty text.
        if (auto pos = parse_position(key)) out.push_back({column, *pos});
    }
    return out;
}

std::string insert_statement(std::string_view table_name, const std::vector<SelectedColumn>& columns,
                             std::string_view dialect) {
    const dialect::Kind kind = dialect::from_name(dialect);
    // Only names enter the SQL text, quoted for the dialect. Values stay placeholders in column
    // order, the order in which insert_batch fills each ParamRow.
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

std::string copy_statement(std::string_view table_name, const std::vector<SelectedColumn>& columns) {
    const dialect::Kind kind = dialect::Kind::Postgres;
    std::string list;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) list += ", ";
        list += dialect::quote_identifier(columns[i].column, kind);
    }
    // COPY's CSV format reads an unquoted empty field as NULL unless its column is under
    // FORCE_NOT_NULL, and append_copy_data leaves empty fields unquoted. Hence the list appears
    // twice.
    return "COPY " + dialect::quote_identifier(table_name, kind) + " (" + list +
           ") FROM STDIN (FORMAT csv, FORCE_NOT_NULL (" + list + "))";
}

namespace {

// A field COPY would read otherwise: the delimiter, a quote or a line end inside, or a leading
// backslash (a line "\." alone ends the data).
bool needs_quotes(std::string_view v) {
    if (!v.empty() && v.front() == '\\') return true;
    for (char c : v) {
        if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
    }
    return false;
}

// Short records are padded, not refused: position 5 in a record of three fields gives an empty
// view.
std::string_view field_at(const CsvRecord& rec, std::uint64_t pos) {
    return pos < rec.size() ? rec[pos] : std::string_view();
}

}  // namespace

// The index reported counts from the start of this batch, not of the input. Fields that no column
// selects are not looked at.
void refuse_nul_fields(std::span<const CsvRecord> records, const std::vector<SelectedColumn>& columns) {
    for (std::size_t r = 0; r < records.size(); ++r) {
        for (const auto& c : columns) {
            if (field_at(records[r], c.position).find('\0') != std::string_view::npos) {
                throw BatchRowError(r, "the value for column " + c.column + " contains a NUL character");
            }
        }
    }
}

void append_copy_data(std::string& out, std::span<const CsvRecord> records, const std::vector<SelectedColumn>& columns) {
    for (const CsvRecord& rec : records) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c) out.push_back(',');
            std::string_view v = field_at(rec, columns[c].position);
            if (!needs_quotes(v)) {
                out.append(v);
                continue;
            }
            out.push_back('"');
            // Copies up to and including each quote, then adds a second one, so a"b leaves as
            // "a""b".
            for (std::size_t i = 0; i < v.size();) {
                std::size_t q = v.find('"', i);
                if (q == std::string_view::npos) {
                    out.append(v.substr(i));
                    break;
                }
                out.append(v.substr(i, q + 1 - i));
                out.push_back('"');
                i = q + 1;
            }
            out.push_back('"');
        }
        out.push_back('\n');
    }
}

void insert_batch(const PoolHandle& target, std::string_view table_name, std::span<const CsvRecord> records,
                  const CsvRecord& header, const ColumnMapping& mapping, std::string_view dialect,
                  std::vector<ParamRow>* scratch) {
    // An empty batch succeeds before the mapping is looked at, so an unusable mapping goes
    // unreported here.
    if (records.empty()) return;
    std::vector<SelectedColumn> columns = select_columns(header, mapping);
    if (columns.empty()) throw Error("No valid columns found for mapping");
    // Done ahead of the branch, so both ways refuse the same records before any data is sent.
    refuse_nul_fields(records, columns);
    if (dialect == "postgres") {
        std::string data;
        append_copy_data(data, records, columns);
        run_copy_in(target, copy_statement(table_name, columns), table_name,
                    [&](CopyInWriter& w) { w.write(data); });
        return;
    }
    std::string sql = insert_statement(table_name, columns, dialect);
    // Every value is a text, never NULL: a position past a record's end gives the empty text.
    // The rows keep their storage from one batch to the next.
    std::vector<ParamRow> local;
    std::vector<ParamRow>& rows = scratch ? *scratch : local;
    // Resizing also cuts off rows left in the scratch by a larger earlier batch, which would
    // otherwise be inserted again.
    rows.resize(records.size());
    for (std::size_t r = 0; r < records.size(); ++r) {
        rows[r].resize(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::uint64_t pos = columns[c].position;
            std::string_view v = field_at(records[r], pos);
            // Assigning into a text that is already there reuses its buffer; only a cell without
            // one constructs it.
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
