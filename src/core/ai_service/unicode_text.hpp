// The few Unicode operations the assistant needs on UTF-8 text: decoding with replacement,
// full lower-casing and trimming of White_Space characters.
#pragma once

#include <string>
#include <string_view>

namespace tavrino::ai {

// Decodes UTF-8, each maximal ill-formed subsequence becoming one U+FFFD (the web's rule).
std::u32string decode_utf8(std::string_view bytes);
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(std::u32string_view text);

// The full lower-case mapping of the whole text, locale-independent; capital sigma becomes
// final sigma at the end of a word.
std::string unicode_lower(std::string_view utf8);

// Without the leading and trailing characters that have the White_Space property.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace tavrino::ai
