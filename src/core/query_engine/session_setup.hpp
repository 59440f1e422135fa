// Session settings applied to every new database connection, on which the cell conversion
// relies. Called by the pool openers right after a connection opens.
#pragma once

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

namespace tavrino {

// Throw Error when the settings cannot be applied.
void prepare_session(PGconn* conn);
void prepare_session(MYSQL* conn);
void prepare_session(sqlite3* conn);

}  // namespace tavrino
