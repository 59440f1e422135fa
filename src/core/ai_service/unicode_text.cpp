/*
 * Lower-cases, trims and converts UTF-8 text without using the locale. Lower-casing has a short
 * path for pure ASCII; other text is decoded to code points, mapped through sorted tables and
 * encoded again. Capital sigma is the one letter whose result depends on its neighbours, so it is
 * settled before the tables are asked. Trimming decodes only short pieces at the two ends and
 * returns a view into the caller's bytes.
 */
#include "core/ai_service/unicode_text.hpp"

#include <algorithm>
#include <cstdint>

#include "util/utf8.hpp"

namespace tavrino::ai {
namespace {

// Unused places in `to` hold 0, which unicode_lower skips when it writes the mapping.
struct LowerMapping {
    char32_t cp;
    char32_t to[3];
};
struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "core/ai_service/unicode_case.inc"

// Needs ranges sorted by `first` and not overlapping. The search finds the first range that starts
// after `cp`, so only the one before it can hold `cp`. With 41-5A and 61-7A, 5F lands before the
// second range and fails against 5A.
template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t cp) {
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                               [](char32_t c, const CodeRange& r) { return c < r.first; });
    return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

// Needs the table sorted by `cp`. Null means that the character has no entry and stays as it is.
const LowerMapping* find_lower(char32_t cp) {
    auto it = std::lower_bound(std::begin(kLowerMappings), std::end(kLowerMappings), cp,
                               [](const LowerMapping& m, char32_t c) { return m.cp < c; });
    return it != std::end(kLowerMappings) && it->cp == cp ? &*it : nullptr;
}

// U+200B lies just past the 2000 to 200A range, so a zero-width space is not trimmed.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Capital sigma is final when a cased letter comes before it and none after it, skipping
// case-ignorable characters on both sides.
bool sigma_is_final(const std::u32string& s, std::size_t i) {
    bool before = false;
    // Testing k before lowering it lets the unsigned index stop at 0; for i = 0 the loop does not
    // run and the answer is false.
    for (std::size_t k = i; k-- > 0;) {
        if (in_ranges(kCaseIgnorableRanges, s[k])) continue;
        before = in_ranges(kCasedRanges, s[k]);
        break;
    }
    if (!before) return false;
    for (std::size_t k = i + 1; k < s.size(); ++k) {
        if (in_ranges(kCaseIgnorableRanges, s[k])) continue;
        return !in_ranges(kCasedRanges, s[k]);
    }
    return true;
}

}  // namespace

std::u32string decode_utf8(std::string_view bytes) {
    std::u32string out;
    // Enough room, since a code point takes at least one byte of input.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        utf8::Step st = utf8::step(bytes, i);
        out.push_back(st.cp);  // U+FFFD for one ill-formed subsequence
        i += st.len;
    }
    return out;
}

// Expects a valid code point and does not check it. U+20AC takes the three-byte branch: E0|2,
// 80|02 and 80|2C give E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

std::string unicode_lower(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as
    // ASCII.
    bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        for (char c : utf8) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        return out;
    }
    // Ill-formed input does not fail: it comes out as encoded U+FFFD, so the result can be longer
    // than the input.
    std::u32string s = decode_utf8(utf8);
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c == 0x03A3) {
            append_utf8(out, sigma_is_final(s, i) ? 0x03C2 : 0x03C3);
            continue;
        }
        if (const LowerMapping* m = find_lower(c)) {
            for (char32_t t : m->to) {
                if (t) append_utf8(out, t);
            }
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

// The result shares the caller's memory and is valid only as long as that is. Text of nothing but
// white space is emptied by the first loop.
std::string_view trim_white_space(std::string_view utf8) {
    // Decoding only the ends: every White_Space character is valid UTF-8 of 1 to 3 bytes.
    auto first_ws_len = [](std::string_view s) -> std::size_t {
        // Tries prefixes of 1, 2 and 3 bytes until one decodes to a single real character. For E3
        // 80 80 the first two give U+FFFD and the third gives U+3000, so 3 is returned. An
        // ordinary letter, a four-byte character or broken bytes give 0, which ends the trimming.
        for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
            std::u32string d = decode_utf8(s.substr(0, len));
            if (d.size() == 1 && d[0] != 0xFFFD) return is_white_space(d[0]) ? len : 0;
        }
        return 0;
    };
    auto last_ws_len = [](std::string_view s) -> std::size_t {
        for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
            // The same from the back: a suffix that starts inside a character decodes to U+FFFD,
            // so the search widens until it reaches the lead byte.
            std::u32string d = decode_utf8(s.substr(s.size() - len));
            if (d.size() == 1 && d[0] != 0xFFFD) return is_white_space(d[0]) ? len : 0;
        }
        return 0;
    };
    while (!utf8.empty()) {
        std::size_t n = first_ws_len(utf8);
        if (n == 0) break;
        utf8.remove_prefix(n);
    }
    while (!utf8.empty()) {
        std::size_t n = last_ws_len(utf8);
        if (n == 0) break;
        utf8.remove_suffix(n);
    }
    return utf8;
}

}  // namespace tavrino::ai
