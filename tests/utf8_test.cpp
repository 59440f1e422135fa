/*
 * Runs a table of well-formed and ill-formed byte sequences through the UTF-8 helpers and compares
 * what each makes of the same input. Every row goes through the sequence length, step-by-step
 * decoding, replacement of bad bytes and the length of the valid prefix. Decoding and replacing
 * can differ on purpose: a cut sequence decodes to one U+FFFD but is replaced byte by byte. Two
 * further tests cover NUL treated as invalid and a bad byte in the middle of good text.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavrino::utf8::Nul;

// Takes ints because values above 0x7F do not fit a signed char without narrowing. It also keeps a
// zero byte, where a plain string literal would end.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// U+FFFD, the replacement character, encoded in UTF-8.
const std::string R = "\xEF\xBF\xBD";

struct Case {
    const char* what;
    std::string in;
    std::size_t seq_len;            // sequence_length(in, 0)
    std::vector<char32_t> decoded;  // step() over the whole text
    std::string replaced;           // append_replacing_invalid(in), NUL kept
};

// Each row is either one complete sequence or ill-formed from its first byte, and the valid_prefix
// check relies on that. E0 9F BF shows how the marks add up: 9F is too low to follow E0, so E0
// stands alone as bad, and 9F and BF are then two stray continuation bytes, three marks in all.
std::vector<Case> cases() {
    return {
        {"ascii", "a", 1, {U'a'}, "a"},
        {"nul", bytes({0x00}), 1, {0}, bytes({0x00})},
        {"two bytes", "\xC3\xA9", 2, {0xE9}, "\xC3\xA9"},
        {"lowest two-byte lead", bytes({0xC2, 0x80}), 2, {0x80}, bytes({0xC2, 0x80})},
        {"overlong two bytes", bytes({0xC0, 0xAF}), 0, {0xFFFD, 0xFFFD}, R + R},
        {"overlong C1", bytes({0xC1, 0xBF}), 0, {0xFFFD, 0xFFFD}, R + R},
        {"overlong NUL", bytes({0xC0, 0x80}), 0, {0xFFFD, 0xFFFD}, R + R},
        {"three bytes", "\xE2\x82\xAC", 3, {0x20AC}, "\xE2\x82\xAC"},
        {"overlong three bytes", bytes({0xE0, 0x9F, 0xBF}), 0, {0xFFFD, 0xFFFD, 0xFFFD}, R + R + R},
        {"lowest E0 sequence", bytes({0xE0, 0xA0, 0x80}), 3, {0x800}, bytes({0xE0, 0xA0, 0x80})},
        {"last before surrogates", bytes({0xED, 0x9F, 0xBF}), 3, {0xD7FF}, bytes({0xED, 0x9F, 0xBF})},
        {"high surrogate", bytes({0xED, 0xA0, 0x80}), 0, {0xFFFD, 0xFFFD, 0xFFFD}, R + R + R},
        {"low surrogate", bytes({0xED, 0xBF, 0xBF}), 0, {0xFFFD, 0xFFFD, 0xFFFD}, R + R + R},
        {"U+FFFF", bytes({0xEF, 0xBF, 0xBF}), 3, {0xFFFF}, bytes({0xEF, 0xBF, 0xBF})},
        {"four bytes", "\xF0\x9F\x98\x80", 4, {0x1F600}, "\xF0\x9F\x98\x80"},
        {"overlong four bytes", bytes({0xF0, 0x8F, 0xBF, 0xBF}), 0, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD},
         R + R + R + R},
        {"U+10FFFF", bytes({0xF4, 0x8F, 0xBF, 0xBF}), 4, {0x10FFFF}, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), 0, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD},
         R + R + R + R},
        {"F5 lead", bytes({0xF5, 0x80, 0x80, 0x80}), 0, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, R + R + R + R},
        {"FF byte", bytes({0xFF}), 0, {0xFFFD}, R},
        {"stray continuation", bytes({0x80}), 0, {0xFFFD}, R},
        // A cut sequence is one ill-formed subsequence for decoding, one bad byte each for replacing.
        {"cut two bytes", bytes({0xC3}), 0, {0xFFFD}, R},
        {"cut three bytes", bytes({0xE2, 0x82}), 0, {0xFFFD}, R + R},
        {"cut four bytes", bytes({0xF0, 0x9F, 0x98}), 0, {0xFFFD}, R + R + R},
        {"cut then ascii", bytes({0xE2, 0x82, 'x'}), 0, {0xFFFD, U'x'}, R + R + "x"},
        {"lead then lead", bytes({0xC3, 0xC3, 0xA9}), 0, {0xFFFD, 0xE9}, R + "\xC3\xA9"},
        {"empty", "", 0, {}, ""},
    };
}

TEST(Utf8, TableOfSequences) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // There is no byte at offset 0 of an empty text to ask about.
        if (!c.in.empty()) {
            EXPECT_EQ(tavrino::utf8::sequence_length(c.in, 0), c.seq_len);
        }
        std::vector<char32_t> got;
        for (std::size_t i = 0; i < c.in.size();) {
            auto st = tavrino::utf8::step(c.in, i);
            // The loop moves on by this length, so a step of 0 would never end.
            EXPECT_GE(st.len, 1u);
            // U+FFFD may also be written out in the text itself, and then the step is valid. The
            // flag, not the code point, tells the two apart.
            EXPECT_EQ(st.valid, st.cp != 0xFFFD || c.in.substr(i, 3) == "\xEF\xBF\xBD");
            got.push_back(st.cp);
            i += st.len;
        }
        EXPECT_EQ(got, c.decoded);
        // The text already present shows that the function appends and does not overwrite.
        std::string out = "<";
        tavrino::utf8::append_replacing_invalid(out, c.in);
        EXPECT_EQ(out, "<" + c.replaced);
        // The prefix is the whole text when the first sequence covers it, and otherwise 0.
        EXPECT_EQ(tavrino::utf8::valid_prefix(c.in), c.seq_len == c.in.size() ? c.in.size() : 0u);
    }
}

TEST(Utf8, NulCanCountAsInvalid) {
    // The explicit length keeps the NUL inside the literal. The text has 6 bytes: a, NUL, b, two
    // for U+00E9 and a final NUL.
    const std::string in = std::string("a\0b", 3) + "\xC3\xA9" + std::string(1, '\0');
    EXPECT_EQ(tavrino::utf8::valid_prefix(in), in.size());
    // Only the "a" comes before the first NUL.
    EXPECT_EQ(tavrino::utf8::valid_prefix(in, Nul::replace), 1u);
    std::string kept, replaced;
    tavrino::utf8::append_replacing_invalid(kept, in);
    tavrino::utf8::append_replacing_invalid(replaced, in, Nul::replace);
    EXPECT_EQ(kept, in);
    EXPECT_EQ(replaced, "a" + R + "b\xC3\xA9" + R);
}

TEST(Utf8, ValidPrefixStopsAtFirstBadByte) {
    const std::string in = "ok\xE2\x82\xAC" + bytes({0xFF}) + "more";
    // Two letters and the three bytes of the euro sign come before the FF byte.
    EXPECT_EQ(tavrino::utf8::valid_prefix(in), 5u);
}

}  // namespace
