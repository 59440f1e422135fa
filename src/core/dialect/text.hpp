// Text tests on SQL that must agree with Unicode, not only ASCII.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrino {

// Removes Unicode White_Space at both ends.
std::string_view trim_unicode(std::string_view s);
// The first `n` bytes of the text upper-cased by the Unicode rules (only the characters whose
// upper case is ASCII matter for the tests that use it).
std::string upper_prefix(std::string_view s, std::size_t n);

}  // namespace tavrino
