// The schema text of the assistant's prompt: a short list of every table's name and the full
// columns of the tables most relevant to the request, ranked by a cheap lexical score.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/ai_service/ai_schema.hpp"

namespace tavrino {

// The request's runs of ASCII letters and digits, lower-cased, in order, repeats kept.
std::vector<std::string> tokenize_search_terms(std::string_view text);

// The relevance of one table to the lower-cased request and its search terms.
std::uint64_t table_relevance_score(const AiSchemaTable& table, std::string_view lowered_request,
                                    const std::unordered_set<std::string>& search_terms);

// The schema text for `tables` (in the loader's order) and the request. Never fails.
std::string build_schema_context(const std::vector<AiSchemaTable>& tables, std::string_view request);

// "schema.name", or the bare name for no, an empty or the "public" schema.
std::string ai_table_display_name(const AiSchemaTable& table);

// The search terms of a request: each token of 2 or more characters with its singular or
// plural companion.
std::unordered_set<std::string> search_terms_of(std::string_view lowered_request);

}  // namespace tavrino
