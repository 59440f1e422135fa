// Small text tests on SQL shared by execution and streaming.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrino {

// Removes Unicode White_Space at both ends.
std::string_view trim_unicode(std::string_view s);
// The first `n` bytes of the text upper-cased by the Unicode rules (only the characters whose
// upper case is ASCII matter for the tests that use it).
std::string upper_prefix(std::string_view s, std::size_t n);

// The SELECT test of the paged wrapper: the trimmed, upper-cased text begins with "SELECT".
bool sql_is_select(std::string_view sql);
// Begins with "SELECT" or "WITH": a text whose column names can be had by preparing it.
bool sql_is_select_or_with(std::string_view sql);

// wrap_pagination with a 64-bit offset.
std::string wrap_pagination_u64(std::string_view sql, std::uint64_t limit, std::uint64_t offset);

}  // namespace tavrino
