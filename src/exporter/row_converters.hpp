// Turning the cells of a raw result row into the forms of the export files: a JSON value, the
// text of a CSV field (not yet quoted) or an SQL literal, and a whole row into an INSERT
// statement. Each kind of database has its own classification of cells into value kinds; the
// three targets share it and differ only in how each kind is written.
//
// Nothing is lost: a value that no kind takes is written as the database's own text for it,
// binary data as hex, and NULL as the target's null. PostgreSQL NaN and infinities become
// quoted literals in SQL and SQLite infinities 9e999 / -9e999, so a script runs again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/query_engine/raw_row.hpp"
#include "core/model.hpp"

namespace tavrino::exporter {

// How a column's type makes its cells be read. PostgreSQL and MySQL decide it once per column;
// SQLite cells follow each value's storage class.
enum class ColumnKind : std::uint8_t {
    Text,
    Integer,
    Unsigned,  // MySQL UNSIGNED integer types
    Float32,   // widened to 64 bits
    Float64,
    Flag,           // PostgreSQL bool
    BitFlag,        // MySQL BIT(1)
    BitInteger,     // MySQL BIT(n > 1): its unsigned value, so no bit is lost
    DateTime,       // date and time without zone
    ZonedDateTime,  // PostgreSQL timestamptz, written in UTC
    Date,
    Uuid,
    Decimal,
    Binary,   // bytes as delivered (MySQL binary strings, spatial values)
    Own,      // no kind of its own: the database's text for it
    Storage,  // SQLite: by the value's storage class
};

ColumnKind column_kind(DatabaseType kind, const RawColumn& column);

// A cell once classified. Texts point into the cell or into the reader's scratch space.
enum class ValueKind : std::uint8_t { Null, Text, Decimal, Integer, Unsigned, Float, Flag, Binary };

struct Value {
    ValueKind kind = ValueKind::Null;
    std::string_view text;  // Text, Decimal: the text; Binary: the bytes
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    bool b = false;
};

// Reads cells; keeps the scratch space that formatted texts live in until the next read.
class CellReader {
public:
    explicit CellReader(DatabaseType kind) : kind_(kind) {}
    DatabaseType kind() const { return kind_; }
    Value read(ColumnKind column_kind, const RawCell& cell);

private:
    DatabaseType kind_;
    Cell scratch_;
    std::string text_;
};

// ---- the forms of each target ----
void append_csv_text(std::string& out, const Value& v);
void append_json_value(std::string& out, const Value& v);
void append_sql_literal(std::string& out, const Value& v, DatabaseType kind);
// A text literal of a script: single quotes doubled; MySQL also doubles backslashes and writes
// NUL as \0 (its client refuses a raw NUL); a SQLite text holding NUL is written as its bytes,
// CAST(X'..' AS TEXT).
void append_sql_text_literal(std::string& out, std::string_view text, DatabaseType kind);
Cell to_cell(const Value& v);

// The first line of every MySQL script: the stock client otherwise reads it in its own default
// character set, which cannot hold every text.
inline constexpr std::string_view kMySqlScriptStart = "SET NAMES utf8mb4;\n";

// What the INSERT statements of a table name and leave out. Generated columns are computed by
// the database, which refuses a value for them; a PostgreSQL GENERATED ALWAYS identity takes
// one only with OVERRIDING SYSTEM VALUE.
struct InsertTarget {
    std::string quoted_table;                   // as the statement writes it (maybe schema-qualified)
    std::vector<std::string> generated;         // column names left out
    std::vector<std::string> always_identity;   // PostgreSQL: columns that need the override
};

// Builds the INSERT statements of one result: the statement's head is formed once per result.
class InsertBuilder {
public:
    // Names the table quoted whole, every column listed.
    InsertBuilder(DatabaseType kind, std::string_view table_name);
    InsertBuilder(DatabaseType kind, InsertTarget target)
        : kind_(kind), target_(std::move(target)), reader_(kind) {}
    // Appends "INSERT INTO {table} ({columns}) [OVERRIDING SYSTEM VALUE ]VALUES ({literals});\n".
    void append(std::string& out, const RawRow& row);

private:
    void prepare(const RawRow& row);
    DatabaseType kind_;
    InsertTarget target_;
    CellReader reader_;
    std::string head_;
    std::vector<ColumnKind> kinds_;
    std::vector<std::string> names_;
    std::vector<std::size_t> written_;  // the row's positions that the statement lists
};

// ---- one cell or row at a time ----
Cell postgres_row_to_json(const RawRow& row, std::size_t index);
Cell mysql_row_to_json(const RawRow& row, std::size_t index);
Cell sqlite_row_to_json(const RawRow& row, std::size_t index);
std::string postgres_row_to_string(const RawRow& row, std::size_t index);
std::string mysql_row_to_string(const RawRow& row, std::size_t index);
std::string sqlite_row_to_string(const RawRow& row, std::size_t index);
std::string postgres_row_to_sql(const RawRow& row, std::string_view table_name);
std::string mysql_row_to_sql(const RawRow& row, std::string_view table_name);
std::string sqlite_row_to_sql(const RawRow& row, std::string_view table_name);

}  // namespace tavrino::exporter
