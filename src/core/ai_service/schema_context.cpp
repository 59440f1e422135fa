/*
 * Builds the prompt's schema text by scoring each table against the request's words and spelling
 * out the columns of the best ones. The request is lower-cased once and split into search terms;
 * each table then gains points for its name, schema and columns, both as substrings of the request
 * and token by token. The ranking decides only which tables are detailed and in what order, while
 * the name list keeps the loader's order. Fixed limits on listed tables, detailed tables and
 * scored columns bound the work and the number of items.
 */
#include "core/ai_service/schema_context.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/ai_service/unicode_text.hpp"

namespace tavrino {
namespace {

constexpr std::size_t kMaxListedTables = 200;
constexpr std::size_t kMaxDetailedTables = 12;
constexpr std::size_t kMaxScoredColumns = 24;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Adds `per_hit` for every token of `name` (already lower-cased) that is a search term.
std::uint64_t token_hits(std::string_view lowered_name, const std::unordered_set<std::string>& terms,
                         std::uint64_t per_hit) {
    std::uint64_t score = 0;
    for (const auto& token : tokenize_search_terms(lowered_name)) {
        if (terms.count(token)) score += per_hit;
    }
    return score;
}

// Gives lines such as "  id integer PRIMARY KEY NOT NULL" under a "TABLE orders:" heading. There
// is no new line after the last column, as the caller puts the blank line between blocks.
std::string detail_block(const AiSchemaTable& table) {
    std::string out = table.is_view ? "VIEW " : "TABLE ";
    out += ai_table_display_name(table);
    out += ":\n";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const auto& c = table.columns[i];
        if (i) out += '\n';
        out += "  ";
        out += c.name;
        out += ' ';
        out += c.data_type;
        if (c.is_primary_key) out += " PRIMARY KEY";
        out += c.is_nullable ? " NULL" : " NOT NULL";
    }
    return out;
}

}  // namespace

// An underscore separates too: "Customer_ID" gives "customer" and "id". Tokens are never empty,
// because a run of separators adds nothing.
std::vector<std::string> tokenize_search_terms(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    for (char c : text) {
        if (is_ascii_alnum(c)) {
            current.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        } else if (!current.empty()) {
            // Bytes of a non-ASCII character end a token like any other separator.
            tokens.push_back(std::move(current));
            current.clear();
        }
    }
    // A token that reaches the end of the text has no separator after it to push it.
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

// "orders" adds "order", and "user" adds "users". A token under 4 characters gets an "s" even if
// it ends in one, so "bus" adds "buss".
std::unordered_set<std::string> search_terms_of(std::string_view lowered_request) {
    std::unordered_set<std::string> terms;
    for (auto& token : tokenize_search_terms(lowered_request)) {
        if (token.size() < 2) continue;
        terms.insert(token);
        if (token.back() == 's' && token.size() >= 4) {
            // All trailing s's go, not just one: "address" adds "addre". A token made only of s's
            // adds an empty term, which matches nothing, as tokens are never empty.
            std::size_t end = token.find_last_not_of('s');
            terms.insert(end == std::string::npos ? std::string() : token.substr(0, end + 1));
        } else {
            terms.insert(token + "s");
        }
    }
    return terms;
}

// The comparison with "public" is exact, so a schema named "Public" keeps its prefix.
std::string ai_table_display_name(const AiSchemaTable& table) {
    if (table.schema && !table.schema->empty() && *table.schema != "public") {
        return *table.schema + "." + table.name;
    }
    return table.name;
}

// For "show orders by customer", a table orders(id, customer_id) without a schema gets 10 for its
// name as a substring, 4 for the token "orders" and 1 for the token "customer" in customer_id: 15
// in all. Substrings ignore word borders, so a table named "order" gets the 10 as well.
std::uint64_t table_relevance_score(const AiSchemaTable& table, std::string_view lowered_request,
                                    const std::unordered_set<std::string>& search_terms) {
    std::uint64_t score = 0;
    std::string name = ai::unicode_lower(table.name);
    if (contains(lowered_request, name)) score += 10;
    if (table.schema && contains(lowered_request, ai::unicode_lower(*table.schema))) score += 3;
    score += token_hits(name, search_terms, 4);
    // Columns past the first 24 add nothing to the score, but detail_block still prints them.
    std::size_t scored = std::min(table.columns.size(), kMaxScoredColumns);
    for (std::size_t i = 0; i < scored; ++i) {
        std::string column = ai::unicode_lower(table.columns[i].name);
        if (contains(lowered_request, column)) score += 2;
        score += token_hits(column, search_terms, 1);
    }
    return score;
}

std::string build_schema_context(const std::vector<AiSchemaTable>& tables, std::string_view request) {
    if (tables.empty()) return "No schema metadata was available for this connection.";

    std::string lowered = ai::unicode_lower(request);
    std::unordered_set<std::string> terms = search_terms_of(lowered);

    // `table` points into the caller's vector, which stays unchanged for the whole call.
    struct Ranked {
        std::uint64_t score;
        std::string display;
        const AiSchemaTable* table;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(tables.size());
    for (const auto& t : tables) ranked.push_back({table_relevance_score(t, lowered, terms), ai_table_display_name(t), &t});
    // Highest score first, then display name, so the same tables and request give the same text;
    // full ties keep the loader's order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.display < b.display;  // std::string compares bytes as unsigned: byte order
    });

    std::vector<const AiSchemaTable*> selected;
    for (const auto& r : ranked) {
        // Scores are sorted downwards, so the first zero means that no later table matched either.
        if (r.score == 0 || selected.size() == kMaxDetailedTables) break;
        selected.push_back(r.table);
    }
    // Nothing in the request matched: the loader's first 12 tables are detailed instead, so the
    // section is never empty.
    if (selected.empty()) {
        for (std::size_t i = 0; i < tables.size() && i < kMaxDetailedTables; ++i) selected.push_back(&tables[i]);
    }

    std::string out = "AVAILABLE TABLES/VIEWS (" + std::to_string(tables.size()) + " total):\n";
    for (std::size_t i = 0; i < tables.size() && i < kMaxListedTables; ++i) {
        if (i) out += ", ";
        out += ai_table_display_name(tables[i]);
    }
    // With 250 tables, 200 names are listed and ", ... and 50 more" follows.
    if (tables.size() > kMaxListedTables) out += ", ... and " + std::to_string(tables.size() - kMaxListedTables) + " more";

    out += "\n\nMOST RELEVANT SCHEMA DETAILS (" + std::to_string(selected.size()) + " items):\n";
    for (std::size_t i = 0; i < selected.size(); ++i) {
        if (i) out += "\n\n";
        out += detail_block(*selected[i]);
    }
    return out;
}

}  // namespace tavrino
