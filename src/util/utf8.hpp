#pragma once

// UTF-8 checks shared by every place that takes bytes from outside: one set of rules for what a
// well-formed sequence is (no stray continuation bytes, overlong forms, surrogates, values above
// U+10FFFF or cut sequences).

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrino::utf8 {

inline constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
inline constexpr char32_t kReplacementCodePoint = 0xFFFD;

// Length of the sequence a byte leads, and the allowed range of its second byte (len 0: the
// byte cannot lead one). Later bytes are always 0x80..0xBF.
struct Lead {
    int len;
    unsigned char lo, hi;
};

constexpr Lead lead_of(unsigned char c) noexcept {
    if (c < 0x80) return {1, 0, 0};
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// One step through the text: the code point at s[i] and the bytes it takes. An ill-formed
// sequence gives U+FFFD for its longest prefix that could still have begun a sequence (at
// least one byte), with `valid` false.
struct Step {
    std::size_t len;
    char32_t cp;
    bool valid;
};

inline Step step(std::string_view s, std::size_t i) noexcept {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {1, c, true};
    const Lead lead = lead_of(c);
    if (lead.len == 0) return {1, kReplacementCodePoint, false};
    const std::size_t len = static_cast<std::size_t>(lead.len);
    const std::size_t n = s.size();
    char32_t cp = c & (0xFF >> (lead.len + 1));
    std::size_t k = 1;
    for (; k < len; ++k) {
        if (i + k >= n) break;
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char lo = k == 1 ? lead.lo : 0x80, hi = k == 1 ? lead.hi : 0xBF;
        if (b < lo || b > hi) break;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (k == len) return {len, cp, true};
    return {k, kReplacementCodePoint, false};
}

// Length of the well-formed sequence starting at s[i], or 0 when the bytes there are not one.
inline std::size_t sequence_length(std::string_view s, std::size_t i) noexcept {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    const Step st = step(s, i);
    return st.valid ? st.len : 0;
}

enum class Nul { keep, replace };

// Length of the leading part of `s` that is well-formed (and free of NUL bytes with Nul::replace).
inline std::size_t valid_prefix(std::string_view s, Nul nul = Nul::keep) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = (nul == Nul::replace && s[i] == '\0') ? 0 : sequence_length(s, i);
        if (len == 0) break;
        i += len;
    }
    return i;
}

// Appends `s` with every byte that is not part of a well-formed sequence replaced by U+FFFD
// (each such byte on its own), and with Nul::replace NUL bytes as well.
inline void append_replacing_invalid(std::string& out, std::string_view s, Nul nul = Nul::keep) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = (nul == Nul::replace && s[i] == '\0') ? 0 : sequence_length(s, i);
        if (len == 0) {
            out.append(kReplacement, 3);
            ++i;
        } else {
            out.append(s.data() + i, len);
            i += len;
        }
    }
}

}  // namespace tavrino::utf8
