// Turning one result cell into its JSON value. Each database kind has an ordered rule table
// tested against the lower-cased name of the column's type; the first rule that matches decides
// how every cell of that column is read. The rule is chosen once per column (not per cell), so
// the row loops only apply it.
//
// Nothing a database really returns is lost: integers are recognised by their exact type names
// (interval, point or int4[] are not integers), fractional seconds are kept, decimals pass as the
// server's text, bit strings become text, SQLite values follow their storage class, and a value
// that a typed read cannot take (an out-of-range date, a zero date, a negative TIME) falls back
// to the server's own text instead of null or an error label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/records.hpp"

namespace tavrino {

enum class CellRule : std::uint8_t {
    Bool,         // PostgreSQL 't'/'f', MySQL TINYINT(1), SQLite integer in a BOOLEAN column
    Uuid,         // PostgreSQL uuid (text form)
    Integer,      // exact integer, signed or unsigned 64-bit
    Float32,      // single precision, widened to double
    Float64,      // double precision; not finite gives null
    Decimal,      // the server's text, as a string
    Text,         // the string
    TimestampTz,  // an instant: RFC 3339 in UTC
    Timestamp,    // a wall-clock date and time: "YYYY-MM-DD HH:MM:SS[.fff]"
    Date,         // "YYYY-MM-DD"
    Time,         // "HH:MM:SS[.fff]"
    Bytes,        // PostgreSQL bytea text ("\\x..." or escape form) as "0x" + hex
    RawBytes,     // bytes as delivered, "0x" + hex
    BytesOrUuid,  // MySQL binary: 16 bytes give a UUID text, others "0x" + hex
    Bits,         // MySQL BIT(n): the n-digit bit string
    Storage,      // SQLite: by the value's storage class
};

// The fixed texts of the conversion.
inline constexpr std::string_view kHexPrefix = "0x";

// True for the text types: exactly text, char, name, json, enum, jsonb or citext, or any name
// that contains "char".
bool type_name_is_text(std::string_view type_name);

// The rule tables, first match wins.
CellRule pg_rule(std::string_view type_name);
// MySQL names are the SQL type names (TINYINT(1) arrives named "boolean").
CellRule mysql_rule(std::string_view type_name);
CellRule sqlite_rule(std::string_view type_name);

// The name of a PostgreSQL type by its OID (built-in types and their arrays, arrays named
// "elem[]"); an OID outside the built-in range (enums, composites, extension types) has no
// name here and is given "" (its cells pass as text).
std::string pg_type_name(unsigned int oid);

// Converts a cell that the server delivered in its text form (PostgreSQL and MySQL text
// protocol). `data` is not null. `bit_width` is the MySQL BIT(n) width.
void convert_text_cell(CellRule rule, const char* data, std::size_t len, Cell& out, unsigned bit_width = 0);

// Converts an SQLite cell from the statement's current row; the rule only decides booleans,
// every other value follows its storage class.
void convert_sqlite_cell(CellRule rule, sqlite3_stmt* stmt, int col, Cell& out);

// `cell_to_json` for a text-form cell of the given kind and type name (null data: SQL NULL).
Cell cell_to_json(DatabaseType kind, std::string_view type_name, const char* data, std::size_t len);

// Lower-cases ASCII letters (type names are ASCII).
std::string lower_ascii(std::string_view s);

// Hex text of bytes with the "0x" prefix.
void append_hex(std::string& out, const unsigned char* p, std::size_t n);

}  // namespace tavrino
