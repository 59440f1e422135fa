#include "core/dialect/dialect.hpp"

#include "core/dialect/text.hpp"

namespace tavrino::dialect {

Kind kind_of(DatabaseType t) noexcept {
    switch (t) {
        case DatabaseType::Postgres: return Kind::Postgres;
        case DatabaseType::MySql: return Kind::MySql;
        case DatabaseType::Sqlite: return Kind::Sqlite;
    }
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

Kind from_name(std::string_view dialect) noexcept {
    if (dialect == "postgres") return Kind::Postgres;
    if (dialect == "mysql") return Kind::MySql;
    return Kind::Sqlite;
}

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

std::string table_name(std::string_view table, const std::optional<std::string>& schema, Kind k) {
    if (k == Kind::Postgres && schema) return quote_identifier(*schema, k) + "." + quote_identifier(table, k);
    return quote_identifier(table, k);
}

namespace {

// "a, b,c" -> 'a', 'b', 'c'; the white space around an item is any Unicode white space (a
// no-break space pasted from a document included).
std::string in_list(std::string_view value, Kind k) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = value.find(',', start);
        std::string_view item = value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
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
    auto like = [&](const char* kw, const std::string& pattern) { return c + " " + kw + " " + quote_literal(pattern, k); };

    if (op == "=" || op == "!=" || op == ">" || op == "<" || op == ">=" || op == "<=") return compare(op.c_str());
    if (op == "LIKE" || op == "Contains") return like("LIKE", "%" + v + "%");
    if (op == "Starts With") return like("LIKE", v + "%");
    if (op == "Ends With") return like("LIKE", "%" + v);
    // Offered as "contains (case-insensitive)": it matches anywhere, like its label says.
    if (op == "ILIKE") return like(k == Kind::Postgres ? "ILIKE" : "LIKE", "%" + v + "%");
    if (op == "IN") return c + " IN (" + in_list(v, k) + ")";
    if (op == "IS NULL") return c + " IS NULL";
    if (op == "IS NOT NULL") return c + " IS NOT NULL";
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
    if (joined.empty()) return {};
    return "WHERE " + joined;
}

std::string order_clause(const std::optional<std::string>& sort_column,
                         const std::optional<std::string>& sort_direction, Kind k) {
    if (!sort_column) return {};
    const char* dir = sort_direction && *sort_direction == "DESC" ? "DESC" : "ASC";
    return "ORDER BY " + quote_identifier(*sort_column, k) + " " + dir;
}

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

}  // namespace tavrino::dialect
