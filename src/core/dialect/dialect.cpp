/*
 * Builds SQL text for PostgreSQL, MySQL and SQLite from plain values, keeping no state and running
 * nothing. Quoting is the base: names and filter values pass through the two quote functions
 * before they join a clause. A table view is put together from a quoted table name, a WHERE clause
 * and an ORDER BY clause, which the select and count builders join as finished SQL. Statements
 * typed by a user take another path: they are trimmed, scanned for a limit of their own, then
 * paged or counted as a whole.
 */
#include "core/dialect/dialect.hpp"

#include "core/dialect/text.hpp"

namespace tavrino::dialect {

Kind kind_of(DatabaseType t) noexcept {
    switch (t) {
        case DatabaseType::Postgres: return Kind::Postgres;
        case DatabaseType::MySql: return Kind::MySql;
        case DatabaseType::Sqlite: return Kind::Sqlite;
    }
    // Reached only when the value is none of the enumerators.
    return Kind::Postgres;
}

const char* name(Kind k) noexcept {
    switch (k) {
        case Kind::Postgres: return "postgres";
        case Kind::MySql: return "mysql";
        case Kind::Sqlite: return "sqlite";
    }
    return "postgres";
}

// The match is exact and case-sensitive; other text, the empty one included, gives Sqlite.
Kind from_name(std::string_view dialect) noexcept {
    if (dialect == "postgres") return Kind::Postgres;
    if (dialect == "mysql") return Kind::MySql;
    return Kind::Sqlite;
}

// A quote character inside the name is doubled so that it cannot end the identifier: a"b becomes
// "a""b" on PostgreSQL and SQLite, while MySQL, which quotes with backticks, leaves that character
// single.
std::string quote_identifier(std::string_view name, Kind k) {
    const char q = k == Kind::MySql ? '`' : '"';
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back(q);
    for (char ch : name) {
        out.push_back(ch);
        if (ch == q) out.push_back(ch);
    }
    out.push_back(q);
    return out;
}

std::string quote_literal(std::string_view value, Kind k) {
    const bool has_backslash = value.find('\\') != std::string_view::npos;
    // MySQL treats a backslash as an escape by default. PostgreSQL does too in a plain literal
    // when standard_conforming_strings is off, so a text with a backslash is written as an
    // escape string (E'...'), whose meaning does not depend on that setting.
    const bool escape_string = k == Kind::Postgres && has_backslash;
    // The text a\b becomes E'a\\b' on PostgreSQL, 'a\\b' on MySQL and 'a\b' on SQLite, where a
    // backslash is an ordinary character.
    const bool double_backslash = k == Kind::MySql || escape_string;
    std::string out;
    out.reserve(value.size() + 3);
    if (escape_string) out.push_back('E');
    out.push_back('\'');
    for (char ch : value) {
        out.push_back(ch);
        if (ch == '\'' || (ch == '\\' && double_backslash)) out.push_back(ch);
    }
    out.push_back('\'');
    return out;
}

// The schema counts only on PostgreSQL; the other kinds ignore it. The result is already quoted,
// so it must not go through quote_identifier again.
std::string table_name(std::string_view table, const std::optional<std::string>& schema, Kind k) {
    if (k == Kind::Postgres && schema) return quote_identifier(*schema, k) + "." + quote_identifier(table, k);
    return quote_identifier(table, k);
}

namespace {

// "a, b,c" -> 'a', 'b', 'c'; the white space around an item is any Unicode white space (a
// no-break space pasted from a document included).
std::string in_list(std::string_view value, Kind k) {
    // Every comma splits, even one inside quotes. An empty value still yields one item, '', so the
    // IN list is never empty, and "a,,b" gives 'a', '', 'b'.
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = value.find(',', start);
        std::string_view item = value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
        // After the first item, start is one past a comma and so never 0.
        if (start != 0) out += ", ";
        out += quote_literal(trim_unicode(item), k);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string condition(const FilterConfig& f, Kind k) {
    const std::string c = quote_identifier(f.column, k);
    const std::string& v = f.value;
    const std::string& op = f.op;
    auto compare = [&](const char* sym) { return c + " " + sym + " " + quote_literal(v, k); };
    // PostgreSQL has LIKE only for texts: the column is compared as its text, so the pattern
    // filters work on integers, dates, uuids and json as they do on the other kinds.
    const std::string as_text = k == Kind::Postgres ? c + "::text" : c;
    auto like = [&](const char* kw, const std::string& pattern) {
        return as_text + " " + kw + " " + quote_literal(pattern, k);
    };

    // The operator enters the SQL as it stands only because it equals one of these six.
    if (op == "=" || op == "!=" || op == ">" || op == "<" || op == ">=" || op == "<=") return compare(op.c_str());
    // The value's own % and _ stay wildcards: quote_literal does not escape them.
    if (op == "LIKE" || op == "Contains") return like("LIKE", "%" + v + "%");
    if (op == "Starts With") return like("LIKE", v + "%");
    if (op == "Ends With") return like("LIKE", "%" + v);
    // Offered as "contains (case-insensitive)": it matches anywhere, like its label says.
    if (op == "ILIKE") return like(k == Kind::Postgres ? "ILIKE" : "LIKE", "%" + v + "%");
    if (op == "IN") return c + " IN (" + in_list(v, k) + ")";
    if (op == "IS NULL") return c + " IS NULL";
    if (op == "IS NOT NULL") return c + " IS NOT NULL";
    // An unknown operator falls back to equality; its text never reaches the SQL.
    return compare("=");
}

}  // namespace

std::string where_clause(const std::vector<FilterConfig>& filters, Kind k) {
    std::string joined;
    for (const auto& f : filters) {
        if (!f.enabled) continue;
        if (!joined.empty()) joined += " AND ";
        joined += condition(f, k);
    }
    // With no enabled filter the result is empty rather than a bare WHERE.
    if (joined.empty()) return {};
    return "WHERE " + joined;
}

std::string order_clause(const std::optional<std::string>& sort_column,
                         const std::optional<std::string>& sort_direction, Kind k) {
    if (!sort_column) return {};
    // Only the exact text DESC sorts downwards. The caller's direction is compared, never copied
    // into the SQL.
    const char* dir = sort_direction && *sort_direction == "DESC" ? "DESC" : "ASC";
    return "ORDER BY " + quote_identifier(*sort_column, k) + " " + dir;
}

std::string key_order_clause(const std::vector<std::string>& columns, Kind k) {
    std::string out;
    for (const auto& c : columns) {
        out += out.empty() ? "ORDER BY " : ", ";
        out += quote_identifier(c, k) + " ASC";
    }
    return out;
}

// The three texts are inserted unchanged, so names and values in them must already be quoted. An
// empty where or order only leaves extra spaces.
std::string table_select(std::string_view table, std::string_view where, std::string_view order,
                         const std::optional<Page>& page) {
    std::string sql = "SELECT * FROM ";
    sql += table;
    sql += ' ';
    sql += where;
    sql += ' ';
    sql += order;
    if (page) sql += " LIMIT " + std::to_string(page->limit) + " OFFSET " + std::to_string(page->offset);
    sql += ';';
    return sql;
}

std::string table_count(std::string_view table, std::string_view where) {
    std::string sql = "SELECT COUNT(*) FROM ";
    sql += table;
    sql += ' ';
    sql += where;
    sql += ';';
    return sql;
}

std::string create_database(std::string_view db_name, Kind k) {
    return "CREATE DATABASE " + quote_identifier(db_name, k);
}

// Prepares a statement for text to be added behind it, which page_query and
// count_with_column_names both do.
std::string statement_body(std::string_view sql) {
    std::string_view t = trim_unicode(sql);
    while (!t.empty() && t.back() == ';') t.remove_suffix(1);
    std::string s(t);
    std::size_t line_start = s.rfind('\n');
    std::string_view last = line_start == std::string::npos ? std::string_view(s) : std::string_view(s).substr(line_start);
    // If the last line may end in a comment, a newline closes it; otherwise an added LIMIT or
    // closing parenthesis would become part of the comment. A # or -- inside a string also
    // triggers this, at the cost of a harmless line break.
    if (last.find("--") != std::string_view::npos || last.find('#') != std::string_view::npos) s.push_back('\n');
    return s;
}

namespace {

// Bytes from 0x80 up count as word characters, so a UTF-8 letter never splits a word.
bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Skips a quoted run that starts at s[i] (the quote); doubled quotes stay inside, and with
// `escapes` a backslash takes the next character. Returns the index after the closing quote.
std::size_t skip_quoted(std::string_view s, std::size_t i, char q, bool escapes) {
    for (++i; i < s.size(); ++i) {
        if (escapes && s[i] == '\\') {
            ++i;
        } else if (s[i] == q) {
            if (i + 1 < s.size() && s[i + 1] == q) {
                ++i;
            } else {
                return i + 1;
            }
        }
    }
    // An unclosed quote runs to the end. A final backslash can push i past the size, so the size
    // is returned, not i.
    return s.size();
}

// Tells whether a word, in either case, opens a clause that a LIMIT cannot simply be added after.
bool is_tail_word(std::string_view w) {
    std::string u;
    for (char c : w) u.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    for (const char* t : {"LIMIT", "OFFSET", "FETCH", "FOR", "LOCK", "INTO", "PROCEDURE"}) {
        if (u == t) return true;
    }
    return false;
}

}  // namespace

// Walks the text once, stepping over strings, quoted names and comments, so that only words
// outside parentheses count: a LIMIT inside a subquery is not the statement's own. A false alarm
// merely makes page_query wrap the statement.
bool has_own_limit(std::string_view s, Kind k) {
    int depth = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        if (c == '\'') {
            // MySQL strings, and PostgreSQL E'' strings, take backslash escapes.
            const bool e_string = k == Kind::Postgres && i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') &&
                                  (i < 2 || !word_char(s[i - 2]));
            // The E was already consumed as a word, hence the look back; it must stand alone, not
            // end a longer word.
            i = skip_quoted(s, i, '\'', k == Kind::MySql || e_string);
        } else if (c == '"') {
            i = skip_quoted(s, i, '"', k == Kind::MySql);
        } else if (c == '`' && k != Kind::Postgres) {
            i = skip_quoted(s, i, '`', false);
        } else if (c == '-' && next == '-' &&
                   (k != Kind::MySql || i + 2 >= s.size() || static_cast<unsigned char>(s[i + 2]) <= ' ')) {
            // MySQL needs a blank or control character after the dashes, so 5--2 is arithmetic
            // there and scanning goes on.
            i = s.find('\n', i);
            if (i == std::string_view::npos) i = s.size();
        } else if (c == '#' && k == Kind::MySql) {
            i = s.find('\n', i);
            if (i == std::string_view::npos) i = s.size();
        } else if (c == '/' && next == '*') {
            std::size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else if (c == '$' && k == Kind::Postgres && (i == 0 || !word_char(s[i - 1]))) {
            // A dollar quote: $tag$ ... $tag$ (a lone $1 is a parameter).
            std::size_t j = i + 1;
            while (j < s.size() && word_char(s[j]) && s[j] != '$') ++j;
            // A tag may be empty ($$) but may not start with a digit.
            if (j < s.size() && s[j] == '$' && !(j > i + 1 && s[i + 1] >= '0' && s[i + 1] <= '9')) {
                std::string_view tag = s.substr(i, j - i + 1);
                std::size_t end = s.find(tag, j + 1);
                i = end == std::string_view::npos ? s.size() : end + tag.size();
            } else {
                i = j;
            }
        } else if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            --depth;
            ++i;
        } else if (c == ';') {
            // A semicolon still inside the text counts as a limit, so that no LIMIT is added to
            // whatever follows it. Depth may be negative after a stray closing parenthesis, which
            // still counts as top level.
            if (depth <= 0) return true;
            ++i;
        } else if (word_char(c)) {
            std::size_t j = i;
            while (j < s.size() && word_char(s[j])) ++j;
            if (depth <= 0 && is_tail_word(s.substr(i, j - i))) return true;
            i = j;
        } else {
            ++i;
        }
    }
    return false;
}

// With limit 50 and offset 100, SELECT id FROM t gets LIMIT 50 OFFSET 100 added directly. If it
// already ends in LIMIT 500 it becomes a subquery, and the page is cut from those 500 rows.
std::string page_query(std::string_view select_sql, Page page, Kind k) {
    std::string body = statement_body(select_sql);
    const std::string tail = " LIMIT " + std::to_string(page.limit) + " OFFSET " + std::to_string(page.offset);
    if (!has_own_limit(body, k)) return body + tail;
    return "SELECT * FROM (" + body + ") AS __tavrino_q" + tail;
}

// Renaming the columns c1, c2 and so on lets a select with two columns called id serve as a named
// query. The count passed must be at least 1 and equal the number of columns the select returns.
std::string count_with_column_names(std::string_view select_sql, std::size_t columns) {
    std::string names;
    for (std::size_t i = 1; i <= columns; ++i) {
        if (i > 1) names += ", ";
        names += "c" + std::to_string(i);
    }
    return "WITH __tavrino_count_q(" + names + ") AS (" + statement_body(select_sql) +
           ") SELECT COUNT(*) FROM __tavrino_count_q";
}

}  // namespace tavrino::dialect
