/*
 * Turns one result cell, given as server text or as a column of an SQLite row, into a typed value
 * or a normalised text held in a Cell. Work runs in two stages: a lower-cased type name is matched
 * against an ordered table to give a CellRule, and the converters then apply that rule to the
 * cell. The typed readers report failure by returning false and leave the Cell untouched, so that
 * convert_text_cell can still store the server's own text. Text results are written into the
 * string a Cell already holds, which lets a caller that reuses cells reuse their buffers too.
 * Nothing here keeps state between calls; the tables are constant.
 */
#include "core/query_engine/cell_convert.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

namespace tavrino {
namespace {

bool is_one_of(std::string_view n, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), n) != names.end();
}
bool contains(std::string_view n, std::string_view part) { return n.find(part) != std::string_view::npos; }

// Assigning into a string that is already there keeps its capacity, so a reused cell need not
// allocate for each row; a cell holding another alternative is switched to a string first.
void set_text(Cell& out, const char* p, std::size_t n) {
    if (auto* s = std::get_if<std::string>(&out)) {
        s->assign(p, n);
    } else {
        out.emplace<std::string>(p, n);
    }
}
// Gives an empty string inside the cell for the caller to append to. The old content is gone at
// this point, so call it only once the conversion can no longer fail, and never with source bytes
// that lie in this same cell.
std::string& text_slot(Cell& out) {
    if (auto* s = std::get_if<std::string>(&out)) {
        s->clear();
        return *s;
    }
    return out.emplace<std::string>();
}

// ---- numbers ----

bool set_integer(std::string_view t, Cell& out) {
    // The whole text must be consumed, so "12abc" fails although from_chars reads 12 from it. The
    // signed read comes first, which means a value that fits is stored as int64 whether or not its
    // column is unsigned.
    std::int64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
        out = v;
        return true;
    }
    // Unsigned 64-bit values above the signed range (MySQL BIGINT UNSIGNED).
    std::uint64_t u = 0;
    // For example "18446744073709551615" overflows the signed read and succeeds here. A negative
    // text below the signed range fails here as well, since from_chars takes no minus sign for an
    // unsigned type, and is then kept as text.
    auto r2 = std::from_chars(t.data(), t.data() + t.size(), u);
    if (r2.ec == std::errc() && r2.ptr == t.data() + t.size()) {
        out = u;
        return true;
    }
    return false;
}

// NaN and the infinities are values, not NULL: they go out as the texts the databases use.
void set_double(double d, Cell& out) {
    if (std::isfinite(d)) {
        out = d;
    } else {
        out = std::string(std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity");
    }
}

// F is the column's own precision: a float4 text is rounded to the nearest float first and only
// then widened, so the double holds exactly the value a float can hold.
template <class F>
bool set_float(std::string_view t, Cell& out) {
    F v{};
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // Trailing characters fail here. An empty text passes this test, because the pointer has not
    // moved from an end that equals the start, and is caught by the error code below.
    if (r.ptr != t.data() + t.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // Below the smallest subnormal or above the largest value: the server never sends such
        // texts for its own floats; keep the text rather than guess.
        return false;
    }
    if (r.ec != std::errc()) return false;
    // from_chars also reads "nan", "inf" and "infinity" in either case, so such texts arrive here
    // as non-finite values and set_double gives them one spelling.
    set_double(static_cast<double>(v), out);
    return true;
}

// ---- dates and times ----

struct Clock {
    // Month and day are unsigned because the chrono month and day types are built from unsigned
    // values; the other fields are int, as digits() fills them.
    int y = 0;
    unsigned mo = 0, d = 0;
    int h = 0, mi = 0, s = 0;
    std::uint32_t nanos = 0;
};

// Reads exactly n digits and moves i past them only on success. On failure v may hold a partial
// number, so callers must not use it.
bool digits(std::string_view t, std::size_t& i, std::size_t n, int& v) {
    if (i + n > t.size()) return false;
    v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        char c = t[i + k];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    i += n;
    return true;
}
// Consumes c if it comes next and otherwise leaves i alone, which lets callers use it both for a
// required separator and to probe for an optional part.
bool lit(std::string_view t, std::size_t& i, char c) {
    if (i < t.size() && t[i] == c) {
        ++i;
        return true;
    }
    return false;
}

// Reads a date at i and leaves whatever follows to the caller, which must check the rest. A year
// of more than four digits fails at the first '-'.
bool parse_date(std::string_view t, std::size_t& i, Clock& c) {
    int mo = 0, d = 0;
    if (!digits(t, i, 4, c.y) || !lit(t, i, '-') || !digits(t, i, 2, mo) || !lit(t, i, '-') ||
        !digits(t, i, 2, d)) {
        return false;
    }
    c.mo = static_cast<unsigned>(mo);
    c.d = static_cast<unsigned>(d);
    auto ymd = std::chrono::year(c.y) / std::chrono::month(c.mo) / std::chrono::day(c.d);
    // ok() rejects days that do not exist, such as 2023-02-30, and MySQL's zero date "0000-00-00";
    // year 0 is refused separately because chrono accepts it.
    return c.y >= 1 && ymd.ok();
}

// Seconds are required, the fraction is optional, and text after the time is left for the caller
// to judge.
bool parse_clock(std::string_view t, std::size_t& i, Clock& c) {
    if (!digits(t, i, 2, c.h) || !lit(t, i, ':') || !digits(t, i, 2, c.mi) || !lit(t, i, ':') ||
        !digits(t, i, 2, c.s)) {
        return false;
    }
    // "24:00:00" and a leap second of 60 are refused here and so stay as the server wrote them.
    if (c.h > 23 || c.mi > 59 || c.s > 59) return false;
    c.nanos = 0;
    if (lit(t, i, '.')) {
        std::size_t start = i;
        // Nanoseconds that one unit of the next digit is worth, starting at a tenth of a second:
        // ".25" adds 2 * 100000000 and 5 * 10000000, giving 250000000.
        std::uint32_t scale = 100000000;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            // A tenth digit fails the parse instead of being cut off, so no precision is dropped
            // silently.
            if (i - start >= 9) return false;
            c.nanos += static_cast<std::uint32_t>(t[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        // A dot with no digit after it is not a fraction.
        if (i == start) return false;
    }
    return true;
}

// "+HH", "+HH:MM", "+HH:MM:SS" (or "-"), as seconds east of UTC.
bool parse_offset(std::string_view t, std::size_t& i, int& seconds) {
    // "-03:30" gives -(3 * 3600 + 30 * 60) = -12600. As with the other readers, i is left after
    // the offset and the caller checks that nothing follows.
    if (i >= t.size() || (t[i] != '+' && t[i] != '-')) return false;
    int sign = t[i] == '-' ? -1 : 1;
    ++i;
    int h = 0, m = 0, s = 0;
    if (!digits(t, i, 2, h)) return false;
    // Minutes and seconds are optional, but once a colon has been read its two digits must follow.
    if (lit(t, i, ':')) {
        if (!digits(t, i, 2, m)) return false;
        if (lit(t, i, ':') && !digits(t, i, 2, s)) return false;
    }
    seconds = sign * (h * 3600 + m * 60 + s);
    return true;
}

// A date or time being written: on the stack, stored into the cell once, as one assignment.
struct TimeText {
    // The longest text written is a UTC instant with nine fraction digits: 10 + 1 + 8 + 10 + 6 =
    // 35 characters. The appends rely on that bound, so a longer output form needs a larger
    // buffer.
    char buf[40];
    std::size_t n = 0;
    void push_back(char c) { buf[n++] = c; }
    void append(const char* p, std::size_t k) {
        std::memcpy(buf + n, p, k);
        n += k;
    }
    void append(const char* p) { append(p, std::strlen(p)); }
    void store(Cell& out) const { text_slot(out).assign(buf, n); }
};

// Needs v in 0 to 99, as each half becomes one digit character; put4 needs 0 to 9999 for the same
// reason.
void put2(TimeText& o, int v) {
    o.push_back(static_cast<char>('0' + v / 10));
    o.push_back(static_cast<char>('0' + v % 10));
}
void put4(TimeText& o, int v) {
    put2(o, v / 100);
    put2(o, v % 100);
}
// The fraction with the fewest of 3, 6 or 9 digits that hold it exactly; nothing when zero.
void put_fraction(TimeText& o, std::uint32_t nanos) {
    // 120000000 becomes ".120", and 1500000, which is not a whole number of milliseconds, becomes
    // ".001500".
    if (nanos == 0) return;
    int n = 9;
    if (nanos % 1000000 == 0) {
        n = 3;
        nanos /= 1000000;
    } else if (nanos % 1000 == 0) {
        n = 6;
        nanos /= 1000;
    }
    char buf[9];
    // Filling from the last digit backwards keeps the leading zeros that the division would
    // otherwise lose.
    for (int k = n - 1; k >= 0; --k) {
        buf[k] = static_cast<char>('0' + nanos % 10);
        nanos /= 10;
    }
    o.push_back('.');
    o.append(buf, static_cast<std::size_t>(n));
}
void put_date(TimeText& o, const Clock& c) {
    put4(o, c.y);
    o.push_back('-');
    put2(o, static_cast<int>(c.mo));
    o.push_back('-');
    put2(o, static_cast<int>(c.d));
}
void put_clock(TimeText& o, const Clock& c) {
    put2(o, c.h);
    o.push_back(':');
    put2(o, c.mi);
    o.push_back(':');
    put2(o, c.s);
    put_fraction(o, c.nanos);
}

// Whether `t` from `at` on matches a digit pattern: '9' a digit, any other character itself.
bool shaped(std::string_view t, std::size_t at, std::string_view pattern) {
    // Only the stretch covered by the pattern is compared; text beyond it is allowed, so a caller
    // that wants an exact match has to check the length itself.
    if (t.size() < at + pattern.size()) return false;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        const char c = t[at + k];
        if (pattern[k] == '9' ? (c < '0' || c > '9') : c != pattern[k]) return false;
    }
    return true;
}

// Whether a time of day from `at` to the end is already written as put_clock writes it: 3, 6
// or 9 fraction digits, the fewest that hold it.
bool clock_in_output_form(std::string_view t, std::size_t at) {
    if (!shaped(t, at, "99:99:99")) return false;
    // The subtraction cannot wrap, because shaped() has just shown that eight characters follow
    // `at`.
    const std::size_t rest = t.size() - at - 8;
    if (rest == 0) return true;
    // rest counts the dot as well, so 4, 7 and 10 stand for 3, 6 and 9 digits.
    if (t[at + 8] != '.' || (rest != 4 && rest != 7 && rest != 10)) return false;
    for (std::size_t k = at + 9; k < t.size(); ++k) {
        if (t[k] < '0' || t[k] > '9') return false;
    }
    // Three closing zeros mean a shorter form exists: ".120000" has to be parsed and rewritten as
    // ".120", and ".000" has to disappear. This must agree with put_fraction.
    return t.substr(t.size() - 3) != "000";
}

// A date, time or timestamp whose text already has the output's form passes through unparsed:
// parsing it would print the same text, and a text that does not parse is kept as it is anyway.
bool in_output_form(CellRule rule, std::string_view t) {
    switch (rule) {
        case CellRule::Date: return t.size() == 10 && shaped(t, 0, "9999-99-99");
        case CellRule::Time: return clock_in_output_form(t, 0);
        case CellRule::Timestamp: return shaped(t, 0, "9999-99-99 ") && clock_in_output_form(t, 11);
        // TimestampTz is left to the parser, since its output needs the 'T' and the UTC offset,
        // and the time itself may have to be shifted.
        default: return false;
    }
}

// Parses fully before storing, so a false return leaves `out` as it was. The tests of i against
// the size matter: "0044-03-15 BC" parses as a date up to the blank, and would lose its era if the
// rest were ignored.
bool convert_temporal(CellRule rule, std::string_view t, Cell& out) {
    Clock c;
    std::size_t i = 0;
    switch (rule) {
        case CellRule::Date: {
            if (!parse_date(t, i, c) || i != t.size()) return false;
            TimeText o;
            put_date(o, c);
            o.store(out);
            return true;
        }
        case CellRule::Time: {
            if (!parse_clock(t, i, c) || i != t.size()) return false;
            TimeText o;
            put_clock(o, c);
            o.store(out);
            return true;
        }
        case CellRule::Timestamp: {
            if (!parse_date(t, i, c) || !(lit(t, i, ' ') || lit(t, i, 'T')) || !parse_clock(t, i, c) ||
                i != t.size()) {
                return false;
            }
            TimeText o;
            put_date(o, c);
            o.push_back(' ');
            put_clock(o, c);
            o.store(out);
            return true;
        }
        case CellRule::TimestampTz: {
            if (!parse_date(t, i, c) || !(lit(t, i, ' ') || lit(t, i, 'T')) || !parse_clock(t, i, c)) {
                return false;
            }
            // A text without an offset is taken as already being in UTC.
            int offset = 0;
            if (i != t.size()) {
                if (t.substr(i) == "Z") {
                    ++i;
                } else if (!parse_offset(t, i, offset) || i != t.size()) {
                    return false;
                }
            }
            using namespace std::chrono;
            // The offset is subtracted to reach UTC: "2024-01-01 00:30:00+02:00" becomes
            // 2023-12-31T22:30:00+00:00. Offsets are whole seconds, so the nanoseconds stay as
            // parsed. A zero offset needs no calendar arithmetic.
            if (offset != 0) {
                sys_seconds at = sys_days(year(c.y) / month(c.mo) / day(c.d)) + hours(c.h) + minutes(c.mi) +
                                 seconds(c.s) - seconds(offset);
                // floor rounds towards the past, so the time of day left over is not negative even
                // for instants before 1970.
                auto dp = floor<days>(at);
                year_month_day ymd(dp);
                hh_mm_ss<seconds> tod(at - dp);
                c.y = static_cast<int>(ymd.year());
                c.mo = static_cast<unsigned>(ymd.month());
                c.d = static_cast<unsigned>(ymd.day());
                c.h = static_cast<int>(tod.hours().count());
                c.mi = static_cast<int>(tod.minutes().count());
                c.s = static_cast<int>(tod.seconds().count());
                // The shift can cross the edge of the four-digit years: "0001-01-01 00:00:00+01"
                // lands in year 0, so the server's text is kept.
                if (c.y < 1 || c.y > 9999) return false;
            }
            TimeText o;
            put_date(o, c);
            o.push_back('T');
            put_clock(o, c);
            o.append("+00:00");
            o.store(out);
            return true;
        }
        default: return false;
    }
}

// ---- bytes ----

const char kHex[] = "0123456789abcdef";

// PostgreSQL bytea in its escape output form: \\ for a backslash, \ooo for other bytes.
bool pg_unescape_bytea(std::string_view t, std::string& bytes) {
    // Decodes into a separate buffer, so a malformed escape can be reported before the cell is
    // touched. `bytes` may hold a partial result when this returns false.
    bytes.clear();
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '\\') {
            bytes.push_back(t[i]);
            continue;
        }
        if (i + 1 < t.size() && t[i + 1] == '\\') {
            bytes.push_back('\\');
            ++i;
            continue;
        }
        // Exactly three octal digits must follow the backslash: \101 gives 1 * 64 + 0 * 8 + 1 =
        // 65, the byte 'A'.
        int v = 0;
        for (int k = 1; k <= 3; ++k) {
            if (i + static_cast<std::size_t>(k) >= t.size()) return false;
            char c = t[i + static_cast<std::size_t>(k)];
            if (c < '0' || c > '7') return false;
            v = v * 8 + (c - '0');
        }
        bytes.push_back(static_cast<char>(v));
        // Skips the three digits; the loop's own increment steps over the backslash.
        i += 3;
    }
    return true;
}

// Reads exactly 16 bytes, so the caller checks the length first. Hyphens before bytes 4, 6, 8 and
// 10 give the usual 8-4-4-4-12 grouping.
void set_uuid_from_bytes(const unsigned char* b, Cell& out) {
    std::string& o = text_slot(out);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) o.push_back('-');
        o.push_back(kHex[b[i] >> 4]);
        o.push_back(kHex[b[i] & 0xF]);
    }
}

// ---- the rule tables ----

using Test = bool (*)(std::string_view n);
// One row of a rule table. `test` decides whether the row applies, and `pick` then chooses the
// rule from the same name, so one broad test can cover a family whose members need different
// rules.
struct RuleEntry {
    Test test;
    CellRule (*pick)(std::string_view n);
};

bool is_pg_integer(std::string_view n) { return is_one_of(n, {"int2", "int4", "int8", "smallint", "integer", "bigint"}); }
bool is_float(std::string_view n) {
    return is_one_of(n, {"float4", "float8", "real", "double", "double precision", "float", "numeric", "decimal"});
}
CellRule pick_float(std::string_view n) {
    if (n == "float4" || n == "real" || n == "float") return CellRule::Float32;
    // Decimals stay text because a double would round digits beyond its precision.
    if (n == "numeric" || n == "decimal") return CellRule::Decimal;
    return CellRule::Float64;
}
// Deliberately broad: any name containing "time" is claimed here, and pick_temporal sends those it
// does not know by their exact name to Text.
bool is_temporal(std::string_view n) { return contains(n, "time") || n == "date"; }
CellRule pick_temporal(std::string_view n) {
    if (n == "timestamptz" || n == "timestamp with time zone") return CellRule::TimestampTz;
    if (n == "timestamp" || n == "timestamp without time zone" || n == "datetime") return CellRule::Timestamp;
    if (n == "date") return CellRule::Date;
    if (n == "time" || n == "time without time zone") return CellRule::Time;
    // timetz, arrays of times and the like: the server's text.
    return CellRule::Text;
}

// Order is priority. The last row matches any name, so a new row has to go before it to take
// effect; array names such as "float8[]" fail the exact-name tests and end there as text.
const RuleEntry kPgRules[] = {
    {[](std::string_view n) { return is_one_of(n, {"bool", "boolean"}); }, [](std::string_view) { return CellRule::Bool; }},
    // A bit string is text of 0s and 1s, not a boolean.
    {[](std::string_view n) { return n == "bit"; }, [](std::string_view) { return CellRule::Text; }},
    {[](std::string_view n) { return n == "uuid"; }, [](std::string_view) { return CellRule::Uuid; }},
    {is_pg_integer, [](std::string_view) { return CellRule::Integer; }},
    {is_float, pick_float},
    {type_name_is_text, [](std::string_view) { return CellRule::Text; }},
    {is_temporal, pick_temporal},
    {[](std::string_view n) { return n == "bytea"; }, [](std::string_view) { return CellRule::Bytes; }},
    {[](std::string_view) { return true; }, [](std::string_view) { return CellRule::Text; }},
};

// "bigint unsigned" is tested as "bigint". The sign need not be carried along, since set_integer
// tries both ranges.
bool is_mysql_integer(std::string_view n) {
    constexpr std::string_view kUnsigned = " unsigned";
    if (n.size() > kUnsigned.size() && n.substr(n.size() - kUnsigned.size()) == kUnsigned) {
        n.remove_suffix(kUnsigned.size());
    }
    return is_one_of(n, {"tinyint", "smallint", "mediumint", "int", "integer", "bigint", "year", "serial"});
}
CellRule pick_mysql_temporal(std::string_view n) {
    // TIMESTAMP is an instant shown in the session's zone (UTC, see session_setup.cpp);
    // DATETIME is a wall-clock value without zone.
    if (n == "timestamp") return CellRule::TimestampTz;
    // The remaining names mean the same as in PostgreSQL's table, with "datetime" giving
    // Timestamp.
    return pick_temporal(n);
}

// Binary types are told apart per cell, not here: BytesOrUuid looks at each value's length, so one
// column can yield both UUID texts and hex.
const RuleEntry kMySqlRules[] = {
    {[](std::string_view n) { return n == "boolean"; }, [](std::string_view) { return CellRule::Bool; }},
    {is_mysql_integer, [](std::string_view) { return CellRule::Integer; }},
    {[](std::string_view n) { return contains(n, "float") || is_one_of(n, {"real", "double", "numeric", "decimal"}); },
     [](std::string_view n) { return contains(n, "float") ? CellRule::Float32 : pick_float(n); }},
    {type_name_is_text, [](std::string_view) { return CellRule::Text; }},
    {is_temporal, pick_mysql_temporal},
    {[](std::string_view n) { return contains(n, "blob") || contains(n, "binary"); },
     [](std::string_view) { return CellRule::BytesOrUuid; }},
    {[](std::string_view n) { return n == "bit"; }, [](std::string_view) { return CellRule::Bits; }},
    // Spatial values are binary (WKB): hex keeps every byte.
    {[](std::string_view n) { return n == "geometry"; }, [](std::string_view) { return CellRule::RawBytes; }},
    {[](std::string_view) { return true; }, [](std::string_view) { return CellRule::Text; }},
};

const RuleEntry kSqliteRules[] = {
    {[](std::string_view n) { return is_one_of(n, {"bool", "boolean"}); }, [](std::string_view) { return CellRule::Bool; }},
    // Every other column: the value's own storage class decides (a REAL stored in an INTEGER
    // column stays a real number, a text in a DATE column stays text).
    {[](std::string_view) { return true; }, [](std::string_view) { return CellRule::Storage; }},
};

// Taking the array by reference keeps its length N. The tables here all end in a row that matches
// any name, so the closing return serves only a table without one.
template <std::size_t N>
CellRule first_match(const RuleEntry (&rules)[N], std::string_view n) {
    for (const auto& r : rules) {
        if (r.test(n)) return r.pick(n);
    }
    return CellRule::Text;
}

// pg_type_name searches these by bisection, so the included entries must be in ascending oid
// order; one out of place could make lookups miss.
struct PgType {
    unsigned int oid;
    const char* name;
};
// Built-in types of the server (stable OIDs below 16384), arrays named "elem[]".
const PgType kPgTypes[] = {
#include "core/query_engine/pg_types.inc"
};

}  // namespace

// Bytes outside A to Z are copied unchanged, whatever the locale.
std::string lower_ascii(std::string_view s) {
    std::string o(s);
    for (auto& c : o) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return o;
}

// Adds to what `out` already holds, so callers pass a cleared string. With n of 0 the result is
// the bare prefix and p is not read.
void append_hex(std::string& out, const unsigned char* p, std::size_t n) {
    out.reserve(out.size() + 2 + 2 * n);
    out.append(kHexPrefix);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(kHex[p[i] >> 4]);
        out.push_back(kHex[p[i] & 0xF]);
    }
}

bool type_name_is_text(std::string_view n) {
    return is_one_of(n, {"text", "char", "name", "json", "enum", "jsonb", "citext"}) || contains(n, "char");
}

// The tables compare case-sensitively, so names must be lower-cased before they reach these three
// functions, as cell_to_json does.
CellRule pg_rule(std::string_view n) { return first_match(kPgRules, n); }
CellRule mysql_rule(std::string_view n) { return first_match(kMySqlRules, n); }
CellRule sqlite_rule(std::string_view n) { return first_match(kSqliteRules, n); }

std::string pg_type_name(unsigned int oid) {
    auto it = std::lower_bound(std::begin(kPgTypes), std::end(kPgTypes), oid,
                               [](const PgType& t, unsigned int o) { return t.oid < o; });
    // lower_bound stops at the first oid that is not smaller, which for an unknown oid is a
    // different type; hence the equality test.
    if (it != std::end(kPgTypes) && it->oid == oid) return it->name;
    return "";
}

// In the switch, `return` means the cell has been written and `break` means the text is to be
// kept, which set_text does at the end. A failed typed read must therefore not have changed `out`.
void convert_text_cell(CellRule rule, const char* data, std::size_t len, Cell& out, unsigned bit_width) {
    std::string_view t(data, len);
    switch (rule) {
        case CellRule::Bool:
            if (t == "t" || t == "true") {
                out = true;
                return;
            }
            if (t == "f" || t == "false") {
                out = false;
                return;
            }
            {
                // Other texts count as a boolean if they are whole integers: "0" is false, "1" or
                // "2" is true. Anything else stays text.
                std::int64_t v = 0;
                auto r = std::from_chars(t.data(), t.data() + t.size(), v);
                if (r.ec == std::errc() && r.ptr == t.data() + t.size()) {
                    out = v != 0;
                    return;
                }
            }
            break;
        case CellRule::Integer:
            if (set_integer(t, out)) return;
            break;
        case CellRule::Float32:
            if (set_float<float>(t, out)) return;
            break;
        case CellRule::Float64:
            if (set_float<double>(t, out)) return;
            break;
        case CellRule::Date:
        case CellRule::Time:
        case CellRule::Timestamp:
        case CellRule::TimestampTz:
            // Breaking here copies the text as it stands, which spares the parse and the rewrite.
            if (in_output_form(rule, t)) break;
            if (convert_temporal(rule, t, out)) return;
            break;
        case CellRule::Bytes:
            if (t.size() >= 2 && t[0] == '\\' && t[1] == 'x') {
                // PostgreSQL's hex output is already lower-case hex.
                std::string& o = text_slot(out);
                // "\x" and "0x" have the same length, so the result is exactly as long as the
                // input.
                o.reserve(t.size());
                o.append(kHexPrefix);
                o.append(t.substr(2));
                return;
            }
            {
                // bytea in the escape output form (a session that changed bytea_output).
                std::string bytes;
                // The cell has not been touched yet, so a malformed escape still falls back to the
                // server's text.
                if (!pg_unescape_bytea(t, bytes)) break;
                std::string& o = text_slot(out);
                append_hex(o, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            }
            return;
        case CellRule::RawBytes: {
            std::string& o = text_slot(out);
            append_hex(o, reinterpret_cast<const unsigned char*>(data), len);
            return;
        }
        case CellRule::BytesOrUuid:
            if (len == 16) {
                set_uuid_from_bytes(reinterpret_cast<const unsigned char*>(data), out);
            } else {
                std::string& o = text_slot(out);
                append_hex(o, reinterpret_cast<const unsigned char*>(data), len);
            }
            return;
        case CellRule::Bits: {
            // Big-endian bytes holding the low `bit_width` bits.
            std::string& o = text_slot(out);
            // Without a width, all delivered bits are printed. With width 10 and the bytes 02 01,
            // bits 9 and 8 come from the first byte as "10" and the rest from the second, giving
            // "1000000001".
            unsigned width = bit_width ? bit_width : static_cast<unsigned>(len * 8);
            // The decrement in the condition lets an unsigned k run from width - 1 down to 0
            // without wrapping inside the body.
            for (unsigned k = width; k-- > 0;) {
                std::size_t byte_from_end = k / 8;
                bool bit = false;
                // Bits beyond the delivered bytes print as 0, so the text has `width` digits even
                // when the value is shorter.
                if (byte_from_end < len) {
                    auto b = static_cast<unsigned char>(data[len - 1 - byte_from_end]);
                    bit = (b >> (k % 8)) & 1;
                }
                o.push_back(bit ? '1' : '0');
            }
            return;
        }
        case CellRule::Uuid:
        case CellRule::Decimal:
        case CellRule::Text:
        case CellRule::Storage:
            break;
    }
    // Shared ending for the rules that keep text and for the typed reads that could not take the
    // value.
    set_text(out, data, len);
}

// The statement must be standing on a row. The type is asked for before the value is read, because
// SQLite leaves it undefined once a column access has converted the value.
void convert_sqlite_cell(CellRule rule, sqlite3_stmt* stmt, int col, Cell& out) {
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_NULL: out = std::monostate{}; return;
        case SQLITE_INTEGER: {
            sqlite3_int64 v = sqlite3_column_int64(stmt, col);
            // Any non-zero integer is true. A text or real number in a boolean column does not
            // come through here and keeps its own form.
            if (rule == CellRule::Bool) {
                out = v != 0;
            } else {
                out = static_cast<std::int64_t>(v);
            }
            return;
        }
        case SQLITE_FLOAT: {
            set_double(sqlite3_column_double(stmt, col), out);
            return;
        }
        case SQLITE_BLOB: {
            // SQLite returns a null pointer for an empty blob; with a length of 0 append_hex does
            // not read it, and the cell becomes "0x".
            const void* p = sqlite3_column_blob(stmt, col);
            int n = sqlite3_column_bytes(stmt, col);
            std::string& o = text_slot(out);
            append_hex(o, static_cast<const unsigned char*>(p), static_cast<std::size_t>(n));
            return;
        }
        default: {
            const unsigned char* p = sqlite3_column_text(stmt, col);
            // The length is asked for after sqlite3_column_text, so it is that of the UTF-8 text
            // just produced. Using it rather than a terminator keeps embedded zero bytes.
            int n = sqlite3_column_bytes(stmt, col);
            set_text(out, reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
            return;
        }
    }
}

// Looks the rule up again for each call, so it suits single cells; row loops should choose the
// rule once. It passes no bit width, so a MySQL bit value is printed with all the bits of its
// bytes.
Cell cell_to_json(DatabaseType kind, std::string_view type_name, const char* data, std::size_t len) {
    Cell out;
    if (!data) return out;
    std::string n = lower_ascii(type_name);
    CellRule rule = kind == DatabaseType::Postgres ? pg_rule(n)
                    : kind == DatabaseType::MySql  ? mysql_rule(n)
                                                   : sqlite_rule(n);
    // A storage class can only be asked of a live SQLite statement; with nothing but text at hand,
    // the text is the value.
    if (rule == CellRule::Storage) rule = CellRule::Text;
    convert_text_cell(rule, data, len, out);
    return out;
}

}  // namespace tavrino
