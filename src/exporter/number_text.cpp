/*
 * Writes doubles and integers as text for the export files. Both float writers deal with NaN,
 * infinities, the sign and zero first, then take digits and exponent from shortest_digits and
 * place the point themselves, so a value has the same digits in either form. Text is appended to
 * the caller's string.
 */
#include "exporter/number_text.hpp"

#include <charconv>
#include <cmath>

namespace tavrino::exporter {
namespace {

// The shortest round-trip digits of a finite, non-zero |v| and the decimal exponent of the
// first digit: v = 0.d1d2... * 10^(exp + 1).
struct Digits {
    char buf[32];
    int n = 0;
    int exp = 0;
};

// 1234.5 prints as "1.2345e+03" and gives buf 12345, n 5, exp 3. NaN and infinity must not come
// here: their text has no exponent to find.
Digits shortest_digits(double v) {
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific);
    Digits d;
    const char* p = sci;
    for (; p < r.ptr && *p != 'e'; ++p) {
        if (*p != '.') d.buf[d.n++] = *p;
    }
    // Trailing zeros of the mantissa carry nothing ("1e+20" has none, but be sure).
    while (d.n > 1 && d.buf[d.n - 1] == '0') --d.n;
    int e = 0;
    // from_chars takes a minus but no plus, so the plus is stepped over.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, e);
    d.exp = e;
    return d;
}

// 1234.5 splits after 4 digits, 1e20 gets 20 zeros appended, and 0.001234 (exp -3) gets two zeros
// after "0.".
void append_positional(std::string& out, const Digits& d) {
    if (d.exp >= 0) {
        int int_digits = d.exp + 1;
        if (d.n <= int_digits) {
            out.append(d.buf, static_cast<std::size_t>(d.n));
            out.append(static_cast<std::size_t>(int_digits - d.n), '0');
        } else {
            out.append(d.buf, static_cast<std::size_t>(int_digits));
            out.push_back('.');
            out.append(d.buf + int_digits, static_cast<std::size_t>(d.n - int_digits));
        }
    } else {
        out.append("0.");
        out.append(static_cast<std::size_t>(-d.exp - 1), '0');
        out.append(d.buf, static_cast<std::size_t>(d.n));
    }
}

}  // namespace

void append_float_text(std::string& out, double v) {
    if (std::isnan(v)) {
        out.append("NaN");
        return;
    }
    // signbit, unlike v < 0, also sees the minus of -0.0.
    if (std::signbit(v)) out.push_back('-');
    if (std::isinf(v)) {
        out.append("inf");
        return;
    }
    if (v == 0) {
        out.push_back('0');
        return;
    }
    append_positional(out, shortest_digits(v));
}

void append_json_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out.append("null");
        return;
    }
    if (std::signbit(v)) out.push_back('-');
    if (v == 0) {
        out.append("0.0");
        return;
    }
    Digits d = shortest_digits(v);
    if (d.exp >= -5 && d.exp <= 15) {
        std::size_t start = out.size();
        append_positional(out, d);
        // Searched from start, since earlier values in out may hold a point.
        if (out.find('.', start) == std::string::npos) out.append(".0");
        return;
    }
    out.push_back(d.buf[0]);
    if (d.n > 1) {
        out.push_back('.');
        out.append(d.buf + 1, static_cast<std::size_t>(d.n - 1));
    }
    out.push_back('e');
    out.push_back(d.exp < 0 ? '-' : '+');
    char eb[8];
    auto r = std::to_chars(eb, eb + sizeof eb, d.exp < 0 ? -d.exp : d.exp);
    out.append(eb, r.ptr);
}

int decimal_exponent(double v) { return shortest_digits(v).exp; }

void append_int(std::string& out, std::int64_t v) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    out.append(b, r.ptr);
}

void append_uint(std::string& out, std::uint64_t v) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    out.append(b, r.ptr);
}

}  // namespace tavrino::exporter
