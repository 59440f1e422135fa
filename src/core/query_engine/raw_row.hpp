// One result row as the client library delivered it, before any cell conversion: the column's
// own type information and each value's bytes (PostgreSQL, MySQL: the text protocol) or typed
// value (SQLite: by storage class). Readers that need more than the JSON cell value (the file
// export writes typed forms) read rows through this view; nothing is copied per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrino {

struct RawColumn {
    std::string name;
    // PostgreSQL: the type's OID. MySQL: the field type code (enum_field_types). SQLite: 0.
    unsigned type = 0;
    // MySQL only: the field flags (UNSIGNED_FLAG, ENUM_FLAG, ...), the result character set
    // number (63 is binary) and the display length (the width of BIT(n)).
    unsigned flags = 0;
    unsigned charset = 0;
    unsigned long length = 0;
};

struct RawCell {
    // SQLite's storage classes; PostgreSQL and MySQL cells are Null or Text (their text form,
    // binary strings as their bytes).
    enum class Storage : std::uint8_t { Null, Integer, Real, Text, Blob };
    Storage storage = Storage::Null;
    const char* data = nullptr;  // Text and Blob: the bytes (not NUL-terminated)
    std::size_t size = 0;
    std::int64_t integer = 0;  // Integer
    double real = 0;           // Real
};

// The current row of a run. Valid only during the call that hands it out.
class RawRow {
public:
    virtual ~RawRow() = default;
    virtual std::size_t size() const = 0;
    virtual const RawColumn& column(std::size_t i) const = 0;
    virtual RawCell cell(std::size_t i) const = 0;
};

}  // namespace tavrino
