#include "core/query_engine/session_setup.hpp"

namespace tavrino {

void prepare_session(PGconn*) {}
void prepare_session(MYSQL*) {}
void prepare_session(sqlite3*) {}

}  // namespace tavrino
