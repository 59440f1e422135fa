/*
 * Builds compact JSON by appending straight to one string, with no tree in between. Values and
 * keys first pass through before_value, which decides on the comma from a stack holding one flag
 * per open container and from a flag set by key. Text goes through append_json_string, which
 * copies clean runs whole and stops for escapes and malformed UTF-8. Callers must pair begin and
 * end calls and follow each key with exactly one value.
 */
#include "util/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "util/utf8.hpp"

namespace tavrino {
namespace {

// Bytes that end a run: those JSON escapes, and the start of a non-ASCII sequence (checked).
constexpr bool needs_care(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// Whether any of the eight bytes of `x` needs care (the same test as above, eight at once).
constexpr bool any_needs_care(std::uint64_t x) {
    // Multiplying ones by a byte copies it into all eight lanes: ones * 0x20 is
    // 0x2020202020202020.
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    // A zero lane minus 1 borrows and sets its high bit. The xor below turns a matching byte into
    // such a zero: 0x22 ^ 0x22 = 0. A borrow can mark the next lane wrongly, but only after a real
    // hit, so the yes or no stays right.
    auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    // Non-ASCII has to be answered first, because & ~x in the later tests masks those lanes out.
    if ((x & highs) != 0) return true;
    // With every high bit clear: a byte below 0x20 borrows into its own high bit.
    return ((x - ones * 0x20) & ~x & highs) != 0 || has_zero(x ^ (ones * '"')) || has_zero(x ^ (ones * '\\'));
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // A run that goes out as it stands: plain ASCII and valid UTF-8 sequences, appended at once.
        std::size_t j = i;
        while (j < n) {
            // Plain ASCII is passed over eight bytes at a time.
            while (j + 8 <= n) {
                std::uint64_t x;
                // memcpy allows any alignment, and byte order does not matter since the test
                // covers all eight bytes.
                std::memcpy(&x, s.data() + j, 8);
                // A hit does not tell which byte it was; the single-byte steps below find it.
                if (any_needs_care(x)) break;
                j += 8;
            }
            if (j >= n) break;
            unsigned char c = static_cast<unsigned char>(s[j]);
            if (!needs_care(c)) {
                ++j;
                continue;
            }
            if (c < 0x80) break;
            std::size_t len = utf8::sequence_length(s, j);
            if (len == 0) break;
            j += len;
        }
        out.append(s.data() + i, j - i);
        i = j;
        if (i >= n) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {  // invalid UTF-8
            // One byte is consumed per replacement, so a cut sequence E2 82 gives two U+FFFD, as
            // in append_replacing_invalid.
            out.append(utf8::kReplacement, 3);
            ++i;
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: {
                char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(buf, 6);
            }
        }
        ++i;
    }
    out.push_back('"');
}

std::string sanitize_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    utf8::append_replacing_invalid(out, s);
    return out;
}

void JsonWriter::before_value() {
    // The comma, if due, was already written before the key, so its value must not add another.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // With no container open this is a top-level value, which takes no comma.
    if (!has_elem_.empty()) {
        if (has_elem_.back()) out_.push_back(',');
        has_elem_.back() = true;
    }
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_.push_back('{');
    has_elem_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    out_.push_back('}');
    if (!has_elem_.empty()) has_elem_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    has_elem_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    out_.push_back(']');
    if (!has_elem_.empty()) has_elem_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view k) {
    before_value();
    append_json_string(out_, k);
    out_.push_back(':');
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    out_.append("null");
    return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
    before_value();
    out_.append(b ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::i64(std::int64_t v) {
    before_value();
    // The longest int64 text, its minimum, has 20 characters, so to_chars cannot run out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    return *this;
}

JsonWriter& JsonWriter::u64(std::uint64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    return *this;
}

namespace {
template <class F>
void append_float(std::string& out, F v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
    out.append(t);
    // Keeps a whole number recognisable as a float: 100 becomes 100.0, while 1e+30 stays as it is.
    if (t.find_first_of(".eE") == std::string_view::npos) out.append(".0");
}
}  // namespace

JsonWriter& JsonWriter::f64(double v) {
    before_value();
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(v)) {
        out_.append("null");
    } else {
        append_float(out_, v);
    }
    return *this;
}

JsonWriter& JsonWriter::f32(float v) {
    before_value();
    if (!std::isfinite(v)) {
        out_.append("null");
    } else {
        // Passed on as a float, not widened: 0.1f gives 0.1, where the double would give
        // 0.10000000149011612.
        append_float(out_, v);
    }
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
    before_value();
    append_json_string(out_, s);
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    before_value();
    out_.append(json);
    return *this;
}

}  // namespace tavrino
