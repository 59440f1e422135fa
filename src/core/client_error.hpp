// The one place where a client library's error becomes our message: the texts libpq, MariaDB
// Connector/C and SQLite give, trimmed, with a fallback when the library says nothing.
#pragma once

#include <string>

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

namespace tavrino::client_error {

inline constexpr const char* kUnknown = "The database reported an unknown error";

// Without the trailing new lines and blanks libpq ends its messages with.
inline std::string trimmed(const char* m) {
    std::string s = m ? m : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

inline std::string or_unknown(std::string m, const char* fallback = kUnknown) {
    return m.empty() ? std::string(fallback) : m;
}

// The connection's last error.
inline std::string message(PGconn* conn, const char* fallback = kUnknown) {
    return or_unknown(trimmed(conn ? PQerrorMessage(conn) : nullptr), fallback);
}

// A failed result's primary message (no "ERROR:" prefix, no detail lines), else the connection's.
inline std::string message(const PGresult* r, PGconn* conn) {
    if (r) {
        const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        if (primary && *primary) return primary;
        std::string m = trimmed(PQresultErrorMessage(r));
        if (!m.empty()) return m;
    }
    return message(conn);
}

inline std::string message(MYSQL* m, const char* fallback = kUnknown) {
    const char* e = m ? mysql_error(m) : nullptr;
    return e && *e ? std::string(e) : std::string(fallback);
}

// A statement's error, else its connection's.
inline std::string message(MYSQL_STMT* stmt, MYSQL* m) {
    const char* e = stmt ? mysql_stmt_error(stmt) : nullptr;
    return e && *e ? std::string(e) : message(m);
}

inline std::string message(sqlite3* db, const char* fallback = kUnknown) {
    const char* e = db ? sqlite3_errmsg(db) : nullptr;
    return e && *e ? std::string(e) : std::string(fallback);
}

}  // namespace tavrino::client_error
