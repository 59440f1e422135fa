// Owners of the client libraries' handles below a connection: results and statements are freed
// by their owner on every path, never by hand.
#pragma once

#include <memory>

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include "core/free_with.hpp"

namespace tavrino {

using PgResult = std::unique_ptr<PGresult, FreeWith<&PQclear>>;
using MySqlResult = std::unique_ptr<MYSQL_RES, FreeWith<&mysql_free_result>>;

namespace detail {
// Closing a statement first reads what it still has to deliver, so the connection can take the
// next command.
inline void close_mysql_statement(MYSQL_STMT* s) noexcept {
    mysql_stmt_free_result(s);
    while (mysql_stmt_next_result(s) == 0) mysql_stmt_free_result(s);
    mysql_stmt_close(s);
}
}  // namespace detail

using MySqlStmt = std::unique_ptr<MYSQL_STMT, FreeWith<&detail::close_mysql_statement>>;
using SqliteStmt = std::unique_ptr<sqlite3_stmt, FreeWith<&sqlite3_finalize>>;

}  // namespace tavrino
