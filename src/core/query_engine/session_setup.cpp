#include "core/query_engine/session_setup.hpp"

#include <string>

#include "core/client_error.hpp"
#include "core/client_handles.hpp"
#include "core/error.hpp"

namespace tavrino {

namespace {
// Server notices ("table does not exist, skipping") are not errors; libpq would print them to
// standard error.
void ignore_notice(void*, const char*) {}
}  // namespace

void prepare_session(PGconn* conn) {
    PQsetNoticeProcessor(conn, &ignore_notice, nullptr);
    // What the cell conversion reads back from the text results:
    // - client_encoding UTF8: every text goes out as JSON, which must be UTF-8;
    // - TimeZone UTC: timestamptz values arrive as UTC instants (an offset would still be
    //   understood, but UTC keeps the text what the page shows);
    // - DateStyle ISO: dates and times in the YYYY-MM-DD HH:MM:SS form the converter parses;
    // - IntervalStyle postgres: intervals keep the usual text ("1 day 02:00:00");
    // - extra_float_digits 3: floats print with every digit needed to read back the same value;
    // - bytea_output hex: binary values arrive as \x + hex digits.
    PgResult r(PQexec(conn,
                      "SET client_encoding = 'UTF8'; SET TimeZone = 'UTC'; SET DateStyle = 'ISO, MDY'; "
                      "SET IntervalStyle = 'postgres'; SET extra_float_digits = 3; SET bytea_output = 'hex'"));
    bool ok = PQresultStatus(r.get()) == PGRES_COMMAND_OK;
    std::string msg = ok ? "" : client_error::trimmed(PQresultErrorMessage(r.get()));
    r.reset();
    // Read any result left by the text so the connection is idle again.
    while (PgResult more{PQgetResult(conn)}) {
    }
    if (!ok) throw Error(client_error::or_unknown(msg, "The session settings could not be applied"));
}

void prepare_session(MYSQL* conn) {
    // - utf8mb4: texts arrive as UTF-8 (binary columns keep charset 63 and stay bytes);
    // - several statements per text: query tabs run whole scripts;
    // - time_zone +00:00: TIMESTAMP values arrive in UTC, so writing them with "+00:00" is true;
    // - autocommit on, whatever the server's default: each statement of a run commits on its
    //   own, and a connection found otherwise is never pooled.
    if (mysql_set_character_set(conn, "utf8mb4") != 0 ||
        mysql_set_server_option(conn, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0) {
        throw Error(client_error::message(conn));
    }
    static const char kSet[] = "SET time_zone = '+00:00', autocommit = 1";
    if (mysql_real_query(conn, kSet, sizeof kSet - 1) != 0) throw Error(client_error::message(conn));
    MySqlResult none(mysql_store_result(conn));
}

void prepare_session(sqlite3*) {
    // SQLite values are read by their storage class; nothing to set for the conversion.
}

}  // namespace tavrino
