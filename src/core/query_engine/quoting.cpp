// The one quoting rule for every SQL text the core builds.
#include "core/query_engine/query_engine.hpp"

namespace tavrino {

namespace {

void append_doubling(std::string& out, std::string_view text, char special) {
    for (char ch : text) {
        out.push_back(ch);
        if (ch == special) out.push_back(ch);
    }
}

}  // namespace

std::string quote_identifier(std::string_view name, std::string_view dialect) {
    const char q = dialect == "mysql" ? '`' : '"';
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back(q);
    append_doubling(out, name, q);
    out.push_back(q);
    return out;
}

std::string quote_literal(std::string_view value, std::string_view dialect) {
    const bool has_backslash = value.find('\\') != std::string_view::npos;
    // MySQL treats a backslash as an escape by default. PostgreSQL does too in a plain literal
    // when standard_conforming_strings is off, so a text with a backslash is written as an
    // escape string (E'...'), whose meaning does not depend on that setting.
    const bool double_backslash = dialect == "mysql" || (dialect == "postgres" && has_backslash);
    std::string out;
    out.reserve(value.size() + 3);
    if (dialect == "postgres" && has_backslash) out.push_back('E');
    out.push_back('\'');
    for (char ch : value) {
        out.push_back(ch);
        if (ch == '\'' || (ch == '\\' && double_backslash)) out.push_back(ch);
    }
    out.push_back('\'');
    return out;
}

}  // namespace tavrino
