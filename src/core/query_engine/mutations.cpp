// Applying the data grid's change statements, and creating a database on a server.
#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"

namespace tavrino {

std::uint64_t QueryEngine::execute_mutations(const ConnectionManager& cm, const Uuid& connection_id,
                                             const std::vector<std::string>& statements) {
    PoolHandle pool = cm.find_pool(connection_id);
    if (statements.empty()) return 0;
    // One transaction for the whole list: a failing statement leaves none of the others applied,
    // so a commit of pending changes never lands half-way.
    return run_in_transaction(pool, statements);
}

void QueryEngine::create_database(const ConnectionManager& cm, const Uuid& connection_id, const std::string& db_name) {
    PoolHandle pool = cm.find_pool(connection_id);
    if (pool.kind == DatabaseType::Sqlite) {
        throw Error(
            "Creation of new databases in SQLite is not supported via this command. Please create a new connection "
            "for a different SQLite file.");
    }
    run_statement(pool, dialect::create_database(db_name, dialect::kind_of(pool.kind)));
}

}  // namespace tavrino
