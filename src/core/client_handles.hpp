// Owners of the client libraries' handles below a connection: results and statements are freed
// by their owner on every path, never by hand.
#pragma once

#include <memory>

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

namespace tavrino {

struct PgResultFree {
    void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

struct MySqlResultFree {
    void operator()(MYSQL_RES* r) const noexcept { mysql_free_result(r); }
};
using MySqlResult = std::unique_ptr<MYSQL_RES, MySqlResultFree>;

// Closing a statement first reads what it still has to deliver, so the connection can take the
// next command.
struct MySqlStmtClose {
    void operator()(MYSQL_STMT* s) const noexcept {
        mysql_stmt_free_result(s);
        while (mysql_stmt_next_result(s) == 0) mysql_stmt_free_result(s);
        mysql_stmt_close(s);
    }
};
using MySqlStmt = std::unique_ptr<MYSQL_STMT, MySqlStmtClose>;

struct SqliteStmtFinalize {
    void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using SqliteStmt = std::unique_ptr<sqlite3_stmt, SqliteStmtFinalize>;

}  // namespace tavrino
