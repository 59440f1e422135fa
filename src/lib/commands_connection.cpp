#include "core/ai_service/ai_schema.hpp"
#include "lib/commands.hpp"

namespace tavrino::commands {

std::string connect(CommandContext& ctx, Args& a) {
    ConnectionConfig config = a.config("config");
    std::optional<std::string> password = a.opt_text("password");
    // Dropped whatever happens next: the schema may change with the new connection.
    invalidate_ai_schema_cache(*ctx.state, config.id);
    ctx.state->connection_manager->connect(config, password);
    return "null";
}

std::string test_connection(CommandContext&, Args& a) {
    ConnectionConfig config = a.config("config");
    std::optional<std::string> password = a.opt_text("password");
    ConnectionManager::test_connection(std::move(config), std::move(password));
    return "null";
}

std::string switch_database(CommandContext& ctx, Args& a) {
    Uuid id = a.uuid("connectionId");
    std::string db_name = a.text("dbName");
    ctx.state->connection_manager->switch_database(id, db_name);
    invalidate_ai_schema_cache(*ctx.state, id);
    return "null";
}

// The page drops a connection that it will not use (a connect whose dialog was dismissed while
// it ran); an id that is not open answers the same.
std::string disconnect(CommandContext& ctx, Args& a) {
    Uuid id = a.uuid("connectionId");
    ctx.state->connection_manager->disconnect(id);
    invalidate_ai_schema_cache(*ctx.state, id);
    return "null";
}

}  // namespace tavrino::commands
