// Small text tests on SQL shared by execution and streaming.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/dialect/text.hpp"

namespace tavrino {

// The SELECT test of the paged wrapper: the trimmed, upper-cased text begins with "SELECT".
bool sql_is_select(std::string_view sql);
// Begins with "SELECT" or "WITH": a text whose column names can be had by preparing it.
bool sql_is_select_or_with(std::string_view sql);

// wrap_pagination with a 64-bit offset.
std::string wrap_pagination_u64(std::string_view sql, std::uint64_t limit, std::uint64_t offset);

}  // namespace tavrino
