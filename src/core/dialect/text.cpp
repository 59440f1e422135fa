// Unicode-aware trimming and upper-casing of the few characters SQL keyword tests care about.
#include "core/dialect/text.hpp"

namespace tavrino {
namespace {

// Decodes one UTF-8 code point at s[i]; advances i. Invalid bytes give U+FFFD and one byte.
char32_t decode(std::string_view s, std::size_t& i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    if (c < 0x80) {
        ++i;
        return c;
    }
    if ((c & 0xE0) == 0xC0 && cont(i + 1)) {
        char32_t v = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
        i += 2;
        return v;
    }
    if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
        char32_t v = ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
        i += 3;
        return v;
    }
    if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        char32_t v = ((c & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
        i += 4;
        return v;
    }
    ++i;
    return 0xFFFD;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence that ends at s[end-1].
std::size_t last_seq_start(std::string_view s, std::size_t end) {
    std::size_t k = end - 1;
    while (k > 0 && end - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    return k;
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = i;
        if (!is_white_space(decode(s, j))) break;
        i = j;
    }
    std::size_t end = s.size();
    while (end > i) {
        std::size_t k = last_seq_start(s, end);
        std::size_t j = k;
        char32_t c = decode(s, j);
        if (j != end || !is_white_space(c)) break;
        end = k;
    }
    return s.substr(i, end - i);
}

std::string upper_prefix(std::string_view s, std::size_t n) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size() && out.size() < n) {
        std::size_t from = i;
        char32_t c = decode(s, i);
        if (c >= 'a' && c <= 'z') {
            out.push_back(static_cast<char>(c - 'a' + 'A'));
        } else if (c == 0x017F) {  // long s
            out.push_back('S');
        } else if (c == 0x0131) {  // dotless i
            out.push_back('I');
        } else if (c == 0xFB05 || c == 0xFB06) {  // ligatures of s and t
            out.append("ST");
        } else if (c == 0x1E96) {  // h with line below: H and a combining macron below
            out.append("H\xCC\xB1");
        } else if (c == 0x1E97) {  // t with diaeresis: T and a combining diaeresis
            out.append("T\xCC\x88");
        } else if (c == 0x1E98) {  // w with ring above: W and a combining ring
            out.append("W\xCC\x8A");
        } else {
            out.append(s.substr(from, i - from));
        }
    }
    if (out.size() > n) out.resize(n);
    return out;
}

}  // namespace tavrino
