/*
 * Turns database cells into the texts of CSV, JSON and SQL exports. column_kind sorts a column by
 * its database type, CellReader::read uses that kind to make a Value from a raw cell, and one of
 * the writers (append_csv_text, append_json_value, append_sql_literal) or to_cell renders it.
 * InsertBuilder joins these steps into one INSERT statement per row and keeps the statement's head
 * between rows. Date-time texts are built in the reader's own scratch_ and text_, which later
 * reads reuse, so a value is written out before the next one is read.
 */
#include "exporter/row_converters.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <mysql.h>

#include "core/dialect/dialect.hpp"
#include "core/query_engine/cell_convert.hpp"
#include "util/json_writer.hpp"
#include "exporter/number_text.hpp"

namespace tavrino::exporter {
namespace {

// Built-in PostgreSQL type OIDs (stable across servers).
enum PgOid : unsigned {
    kBool = 16,
    kBytea = 17,
    kName = 19,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kText = 25,
    kFloat4 = 700,
    kFloat8 = 701,
    kUnknown = 705,
    kBpchar = 1042,
    kVarchar = 1043,
    kDate = 1082,
    kTimestamp = 1114,
    kTimestampTz = 1184,
    kNumeric = 1700,
    kUuid = 2950,
};

// MySQL's number for the binary character set. BLOB and TEXT columns share their type codes, as do
// BINARY and CHAR, and only this number tells bytes from characters.
constexpr unsigned kBinaryCharset = 63;
const char kHex[] = "0123456789abcdef";

ColumnKind pg_kind(unsigned oid) {
    switch (oid) {
        case kText:
        case kVarchar:
        case kBpchar:
        case kName:
        case kUnknown: return ColumnKind::Text;
        case kInt2:
        case kInt4:
        case kInt8: return ColumnKind::Integer;
        case kFloat4: return ColumnKind::Float32;
        case kFloat8: return ColumnKind::Float64;
        case kBool: return ColumnKind::Flag;
        case kTimestamp: return ColumnKind::DateTime;
        case kTimestampTz: return ColumnKind::ZonedDateTime;
        case kDate: return ColumnKind::Date;
        case kUuid: return ColumnKind::Uuid;
        case kNumeric: return ColumnKind::Decimal;
        // bytea arrives as its hex text (\x...), which is also how it is written; every other
        // type (citext among them) is written as the server's text for it.
        default: return ColumnKind::Own;
    }
}

// Integer types become numbers whatever their display width, so a TINYINT(1) is exported as 0 or 1
// and not as a flag.
ColumnKind mysql_kind(const RawColumn& c) {
    const bool is_unsigned = (c.flags & UNSIGNED_FLAG) != 0;
    switch (c.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG: return is_unsigned ? ColumnKind::Unsigned : ColumnKind::Integer;
        case MYSQL_TYPE_FLOAT: return ColumnKind::Float32;
        case MYSQL_TYPE_DOUBLE: return ColumnKind::Float64;
        // BIT(1) is written as true or false, a wider BIT as the number its bits form.
        case MYSQL_TYPE_BIT: return c.length <= 1 ? ColumnKind::BitFlag : ColumnKind::BitInteger;
        // TIMESTAMP arrives as date-time text in the session's zone (UTC).
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_DATETIME2:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_TIMESTAMP2: return ColumnKind::DateTime;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE: return ColumnKind::Date;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: return ColumnKind::Decimal;
        case MYSQL_TYPE_GEOMETRY: return ColumnKind::Binary;
        case MYSQL_TYPE_STRING:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_ENUM:
        case MYSQL_TYPE_SET:
        case MYSQL_TYPE_JSON:
            if (c.charset == kBinaryCharset) return ColumnKind::Binary;
            return ColumnKind::Text;
        // TIME, YEAR and the rest: the server's text.
        default: return ColumnKind::Own;
    }
}

// Accepts "-12.50" and "7"; refuses "", "+1", ".5", "5.", "1e5" and "NaN". The check is strict
// because append_sql_literal writes an accepted text into the script without quotes.
bool is_plain_decimal(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (digits == 0) return false;
    if (i == t.size()) return true;
    if (t[i] != '.') return false;
    ++i;
    std::size_t frac = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++frac;
    return frac > 0 && i == t.size();
}

// Only a is lowered, and only its ASCII letters, so b must be given in lower case.
bool equals_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

// F is the precision the text is rounded to before it is widened: "0.1" read as float gives the
// double 0.10000000149011612. On false the caller keeps the server's text.
template <class F>
bool parse_float(std::string_view t, double& out) {
    std::string_view body = t;
    bool neg = false;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    // The sign of a NaN is dropped.
    if (equals_nocase(body, "nan")) {
        out = std::nan("");
        return true;
    }
    if (equals_nocase(body, "inf") || equals_nocase(body, "infinity")) {
        out = neg ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    F v{};
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be used up and the value must fit F; "1.5x" or an overflowing number is
    // refused rather than cut or clamped.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
    out = static_cast<double>(v);
    return true;
}

Value text_value(std::string_view t) {
    Value v;
    v.kind = ValueKind::Text;
    v.text = t;
    return v;
}

// The loop variable is unsigned because a plain char of 0x80 or more may be negative, and c >> 4
// would then index before the start of kHex.
void append_hex(std::string& out, std::string_view bytes) {
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
}

}  // namespace

// SQLite types belong to the single value, not to the column, so its columns get the kind Storage
// and CellReader::read goes by the storage class of each cell.
ColumnKind column_kind(DatabaseType kind, const RawColumn& column) {
    switch (kind) {
        case DatabaseType::Postgres: return pg_kind(column.type);
        case DatabaseType::MySql: return mysql_kind(column);
        case DatabaseType::Sqlite: return ColumnKind::Storage;
    }
    return ColumnKind::Own;
}

Value CellReader::read(ColumnKind ck, const RawCell& cell) {
    Value v;
    // The storage class decides first: integers, reals and blobs are taken as they are, and the
    // column kind matters only for cells that arrive as text. A null cell returns the Value
    // untouched, which relies on a newly made Value being null.
    switch (cell.storage) {
        case RawCell::Storage::Null: return v;
        case RawCell::Storage::Integer:
            v.kind = ValueKind::Integer;
            v.i = cell.integer;
            return v;
        case RawCell::Storage::Real:
            v.kind = ValueKind::Float;
            v.d = cell.real;
            return v;
        case RawCell::Storage::Blob:
            v.kind = ValueKind::Binary;
            v.text = std::string_view(cell.data, cell.size);
            return v;
        case RawCell::Storage::Text: break;
    }
    // From here on, a text that does not parse as its column's kind is returned as plain text, so
    // an unexpected form still reaches the file.
    const std::string_view t(cell.data, cell.size);
    switch (ck) {
        case ColumnKind::Storage:
            // A SQLite text that is not UTF-8 keeps its bytes as the database holds them.
        case ColumnKind::Text:
        case ColumnKind::Uuid:
        case ColumnKind::Own: return text_value(t);
        case ColumnKind::Integer:
        case ColumnKind::Unsigned: {
            // The signed parse comes first, also for unsigned columns, so 42 is an Integer in
            // either.
            auto r = std::from_chars(t.data(), t.data() + t.size(), v.i);
            if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
                v.kind = ValueKind::Integer;
                return v;
            }
            // Reached by values above the signed range: 18446744073709551615 overflows the first
            // parse and fits this one.
            auto r2 = std::from_chars(t.data(), t.data() + t.size(), v.u);
            if (r2.ec == std::errc() && r2.ptr == t.data() + t.size()) {
                v.kind = ValueKind::Unsigned;
                return v;
            }
            return text_value(t);
        }
        case ColumnKind::Float32:
        case ColumnKind::Float64: {
            bool ok = ck == ColumnKind::Float32 ? parse_float<float>(t, v.d) : parse_float<double>(t, v.d);
            if (!ok) return text_value(t);
            v.kind = ValueKind::Float;
            return v;
        }
        case ColumnKind::Flag:
            // PostgreSQL sends booleans as "t" and "f"; the long words are taken as well.
            if (t == "t" || t == "true") {
                v.kind = ValueKind::Flag;
                v.b = true;
                return v;
            }
            if (t == "f" || t == "false") {
                v.kind = ValueKind::Flag;
                v.b = false;
                return v;
            }
            return text_value(t);
        case ColumnKind::BitFlag:
        case ColumnKind::BitInteger: {
            // Big-endian bytes of the bit value.
            std::uint64_t bits = 0;
            // The first byte is the most significant: the bytes 01 02 give 1 * 256 + 2 = 258. A
            // MySQL BIT has at most 64 bits, so its 8 bytes fill the integer without loss.
            for (unsigned char c : t) bits = (bits << 8) | c;
            if (ck == ColumnKind::BitFlag) {
                v.kind = ValueKind::Flag;
                v.b = bits != 0;
            } else {
                v.kind = ValueKind::Unsigned;
                v.u = bits;
            }
            return v;
        }
        case ColumnKind::DateTime:
        case ColumnKind::Date:
            // The cell reader writes the date-time text (fraction in 3, 6 or 9 digits); a value it
            // cannot read (a zero date, BC, infinity) keeps the server's text.
            convert_text_cell(ck == ColumnKind::Date ? CellRule::Date : CellRule::Timestamp, t.data(), t.size(),
                              scratch_);
            // std::get throws std::bad_variant_access if the conversion leaves anything but a
            // string in scratch_.
            return text_value(std::get<std::string>(scratch_));
        case ColumnKind::ZonedDateTime: {
            convert_text_cell(CellRule::TimestampTz, t.data(), t.size(), scratch_);
            const std::string& s = std::get<std::string>(scratch_);
            // Read: "YYYY-MM-DDTHH:MM:SS[.f]+00:00", written "YYYY-MM-DD HH:MM:SS[.f] UTC".
            constexpr std::string_view kUtc = "+00:00";
            // 19 is the length of "YYYY-MM-DDTHH:MM:SS", so the size check also makes s[10] valid.
            // A text of another shape is passed on as converted.
            if (s.size() >= 19 + kUtc.size() && s[10] == 'T' && s.ends_with(kUtc)) {
                text_.assign(s, 0, s.size() - kUtc.size());
                text_[10] = ' ';
                text_.append(" UTC");
                return text_value(text_);
            }
            return text_value(s);
        }
        case ColumnKind::Decimal:
            // A decimal stays text and never passes through a double, so "1.10" keeps its last
            // zero and a long NUMERIC all its digits.
            if (!is_plain_decimal(t)) return text_value(t);  // NaN, Infinity
            v.kind = ValueKind::Decimal;
            v.text = t;
            return v;
        case ColumnKind::Binary:
            v.kind = ValueKind::Binary;
            v.text = t;
            return v;
    }
    return text_value(t);
}

// Appends the bare field text without CSV quoting, which is left to the caller. Null appends
// nothing, so at this point it looks the same as an empty text.
void append_csv_text(std::string& out, const Value& v) {
    switch (v.kind) {
        case ValueKind::Null: return;
        case ValueKind::Text:
        case ValueKind::Decimal: out.append(v.text); return;
        case ValueKind::Integer: append_int(out, v.i); return;
        case ValueKind::Unsigned: append_uint(out, v.u); return;
        case ValueKind::Float: append_float_text(out, v.d); return;
        case ValueKind::Flag: out.append(v.b ? "true" : "false"); return;
        case ValueKind::Binary:
            out.append("\\x");
            append_hex(out, v.text);
            return;
    }
}

// Decimals go out as JSON strings, because many readers turn a JSON number into a double and would
// round it. NaN and the infinities become null through append_json_double.
void append_json_value(std::string& out, const Value& v) {
    switch (v.kind) {
        case ValueKind::Null: out.append("null"); return;
        case ValueKind::Text:
        case ValueKind::Decimal: append_json_string(out, v.text); return;
        case ValueKind::Integer: append_int(out, v.i); return;
        case ValueKind::Unsigned: append_uint(out, v.u); return;
        case ValueKind::Float: append_json_double(out, v.d); return;
        case ValueKind::Flag: out.append(v.b ? "true" : "false"); return;
        case ValueKind::Binary: {
            std::string hex = "\\x";
            append_hex(hex, v.text);
            // The hex text passes through the string writer because JSON does not allow a bare
            // backslash before an x.
            append_json_string(out, hex);
            return;
        }
    }
}

void append_sql_text_literal(std::string& out, std::string_view text, DatabaseType kind) {
    const bool mysql = kind == DatabaseType::MySql;
    if (kind == DatabaseType::Sqlite && text.find('\0') != std::string_view::npos) {
        // SQLite ends a statement's text at a NUL: such a text goes as its bytes.
        out.append("CAST(X'");
        // The three bytes a, NUL, b become CAST(X'610062' AS TEXT), which is a text value again
        // and not a blob.
        append_hex(out, text);
        out.append("' AS TEXT)");
        return;
    }
    out.push_back('\'');
    if (!mysql) {
        // Doubling the quote is enough here: it's becomes 'it''s'. SQLite gives a backslash no
        // meaning in a string, and PostgreSQL gives it none while standard_conforming_strings is
        // on, its default.
        for (char c : text) {
            if (c == '\'') out.push_back('\'');
            out.push_back(c);
        }
        out.push_back('\'');
        return;
    }
    // The stock client reads a script by lines (a carriage return before a line feed is lost)
    // and takes Ctrl-Z for the end of a file: those are escaped, as the server reads them.
    for (char c : text) {
        // A backslash must be doubled since MySQL would otherwise read it as the start of an
        // escape. This relies on the SQL mode NO_BACKSLASH_ESCAPES being off.
        switch (c) {
            case '\'': out.append("''"); break;
            case '\\': out.append("\\\\"); break;
            case '\0': out.append("\\0"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\x1a': out.append("\\Z"); break;
            default: out.push_back(c);
        }
    }
    out.push_back('\'');
}

// Renders a value so that the target database reads it back with its type. Decimals go unquoted,
// which is sound only because CellReader::read lets nothing but plain digits, a sign and a point
// become a Decimal.
void append_sql_literal(std::string& out, const Value& v, DatabaseType kind) {
    switch (v.kind) {
        case ValueKind::Null: out.append("NULL"); return;
        case ValueKind::Text: append_sql_text_literal(out, v.text, kind); return;
        case ValueKind::Decimal: out.append(v.text); return;
        case ValueKind::Integer: append_int(out, v.i); return;
        case ValueKind::Unsigned: append_uint(out, v.u); return;
        case ValueKind::Flag: out.append(v.b ? "true" : "false"); return;
        case ValueKind::Float:
            if (std::isfinite(v.d)) {
                // MySQL reads a literal without exponent as a DECIMAL (at most 65 digits, 38 after
                // the point): a value far from 1 would come back cut, so it keeps its exponent.
                const int e = v.d == 0 ? 0 : decimal_exponent(v.d);
                // The limits are those of append_json_double, so this branch gets the exponent
                // form: 1e20 has e = 20 and becomes 1e+20, while 1234.5 has e = 3 and stays
                // positional. Zero has no first significant digit, hence its fixed e of 0.
                if (kind == DatabaseType::MySql && (e < -5 || e > 15)) {
                    append_json_double(out, v.d);
                } else {
                    const std::size_t start = out.size();
                    append_float_text(out, v.d);
                    // SQLite reads a literal without a point as an INTEGER: a whole REAL keeps
                    // its storage class only with one.
                    if (kind == DatabaseType::Sqlite && out.find('.', start) == std::string::npos) out.append(".0");
                }
            } else if (kind == DatabaseType::Sqlite) {
                // SQLite reads an overflowing literal as an infinity; it stores no NaN at all.
                out.append(std::isnan(v.d) ? "NULL" : v.d > 0 ? "9e999" : "-9e999");
            } else {
                // PostgreSQL knows these values only as quoted words, which it converts to the
                // type of the column.
                out.append(std::isnan(v.d) ? "'NaN'" : v.d > 0 ? "'Infinity'" : "'-Infinity'");
            }
            return;
        case ValueKind::Binary:
            // The bytes "ab" become '\x6162' for PostgreSQL, which reads this as bytea, and
            // X'6162' for MySQL and SQLite.
            if (kind == DatabaseType::Postgres) {
                out.append("'\\x");
                append_hex(out, v.text);
                out.push_back('\'');
            } else {
                out.append("X'");
                append_hex(out, v.text);
                out.push_back('\'');
            }
            return;
    }
}

// Strings are copied, so the cell stays valid after the row and the reader are gone. Unlike
// append_json_value this yields a typed cell: numbers and flags keep their type, while decimals
// and binary data become strings.
Cell to_cell(const Value& v) {
    switch (v.kind) {
        case ValueKind::Null: return std::monostate{};
        case ValueKind::Text:
        case ValueKind::Decimal: return std::string(v.text);
        case ValueKind::Integer: return v.i;
        case ValueKind::Unsigned: return v.u;
        case ValueKind::Float:
            // JSON has no NaN or infinity, so they become null here too.
            if (!std::isfinite(v.d)) return std::monostate{};
            return v.d;
        case ValueKind::Flag: return v.b;
        case ValueKind::Binary: {
            std::string s = "\\x";
            append_hex(s, v.text);
            return s;
        }
    }
    return std::monostate{};
}

// With just a table name, no generated or always-identity columns are known, so each column of the
// row is written and no OVERRIDING clause is added. The head waits for the first row, which brings
// the column names.
InsertBuilder::InsertBuilder(DatabaseType kind, std::string_view table_name)
    : kind_(kind), target_{dialect::quote_identifier(table_name, dialect::kind_of(kind)), {}, {}}, reader_(kind) {}

// Forms the part of the statement that is the same for each row. For a table t with the columns
// id, name and a generated total, the head names id and name, written_ is {0, 1}, and kinds_ and
// names_ still have three entries.
void InsertBuilder::prepare(const RawRow& row) {
    const dialect::Kind dialect = dialect::kind_of(kind_);
    auto listed = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    head_ = "INSERT INTO " + target_.quoted_table + " (";
    kinds_.clear();
    names_.clear();
    written_.clear();
    bool overriding = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const RawColumn& c = row.column(i);
        kinds_.push_back(column_kind(kind_, c));
        names_.push_back(c.name);
        // The database computes a generated column and refuses a value for it. Its name is already
        // in names_, so the comparison in append still matches the full row.
        if (listed(target_.generated, c.name)) continue;
        // The comma depends on what was written and not on i, since the first columns may have
        // been skipped.
        if (!written_.empty()) head_ += ", ";
        head_ += dialect::quote_identifier(c.name, dialect);
        written_.push_back(i);
        overriding = overriding || listed(target_.always_identity, c.name);
    }
    // PostgreSQL refuses explicit values for a GENERATED ALWAYS identity column without this
    // clause, and leaving the column out would give the rows new numbers.
    head_ += overriding ? ") OVERRIDING SYSTEM VALUE VALUES (" : ") VALUES (";
}

void InsertBuilder::append(std::string& out, const RawRow& row) {
    // The columns of one result are the same for every row; a different row shape (not seen in
    // practice) forms the head again.
    bool same = row.size() == names_.size() && !head_.empty();
    // Rows are matched by column count and names in order; while they agree, the kinds found by
    // prepare are used again.
    for (std::size_t i = 0; same && i < row.size(); ++i) same = row.column(i).name == names_[i];
    if (!same) prepare(row);
    out.append(head_);
    bool first = true;
    // i is a position in the whole row, which is why it indexes kinds_ and the cells directly even
    // when columns were skipped.
    for (std::size_t i : written_) {
        if (!first) out.append(", ");
        first = false;
        append_sql_literal(out, reader_.read(kinds_[i], row.cell(i)), kind_);
    }
    // Each row is a complete statement, so a script cut short still holds whole INSERTs up to that
    // point.
    out.append(");\n");
}

namespace {

// An index past the end of the row yields a default Value and not an error.
Value read_at(CellReader& reader, const RawRow& row, std::size_t index) {
    if (index >= row.size()) return Value{};
    return reader.read(column_kind(reader.kind(), row.column(index)), row.cell(index));
}

// The reader lives until to_cell has made its copy, which matters for date-times, whose text is
// built in the reader's buffers.
Cell row_to_json(DatabaseType kind, const RawRow& row, std::size_t index) {
    CellReader reader(kind);
    return to_cell(read_at(reader, row, index));
}

// Gives the unquoted CSV text; a null cell and an index past the end both give an empty string.
std::string row_to_string(DatabaseType kind, const RawRow& row, std::size_t index) {
    CellReader reader(kind);
    std::string out;
    append_csv_text(out, read_at(reader, row, index));
    return out;
}

// Forms the statement's head anew on each call; for many rows, one InsertBuilder kept across them
// does that work once.
std::string row_to_sql(DatabaseType kind, const RawRow& row, std::string_view table_name) {
    InsertBuilder b(kind, table_name);
    std::string out;
    b.append(out, row);
    return out;
}

}  // namespace

// The functions from here on fix the database kind and pass the rest through, so the three
// databases share one path and differ only in how column_kind and the SQL writer treat them.
Cell postgres_row_to_json(const RawRow& row, std::size_t index) { return row_to_json(DatabaseType::Postgres, row, index); }
Cell mysql_row_to_json(const RawRow& row, std::size_t index) { return row_to_json(DatabaseType::MySql, row, index); }
Cell sqlite_row_to_json(const RawRow& row, std::size_t index) { return row_to_json(DatabaseType::Sqlite, row, index); }
std::string postgres_row_to_string(const RawRow& row, std::size_t index) {
    return row_to_string(DatabaseType::Postgres, row, index);
}
std::string mysql_row_to_string(const RawRow& row, std::size_t index) {
    return row_to_string(DatabaseType::MySql, row, index);
}
std::string sqlite_row_to_string(const RawRow& row, std::size_t index) {
    return row_to_string(DatabaseType::Sqlite, row, index);
}
std::string postgres_row_to_sql(const RawRow& row, std::string_view table_name) {
    return row_to_sql(DatabaseType::Postgres, row, table_name);
}
std::string mysql_row_to_sql(const RawRow& row, std::string_view table_name) {
    return row_to_sql(DatabaseType::MySql, row, table_name);
}
std::string sqlite_row_to_sql(const RawRow& row, std::string_view table_name) {
    return row_to_sql(DatabaseType::Sqlite, row, table_name);
}

}  // namespace tavrino::exporter
