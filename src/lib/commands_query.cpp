#include "core/query_engine/query_engine.hpp"
#include "lib/commands.hpp"

namespace tavrino::commands {

std::string execute_query(CommandContext& ctx, Args& a) {
    Uuid connection_id = a.uuid("connectionId");
    std::string sql = a.text("sql");
    auto page = a.opt_u32("page");
    auto page_size = a.opt_u32("pageSize");
    QueryResult r = QueryEngine::execute_query(*ctx.state->connection_manager, connection_id, sql, page, page_size);
    return to_json(r);
}

std::string execute_query_streaming(CommandContext& ctx, Args& a) {
    Uuid connection_id = a.uuid("connectionId");
    Uuid query_id = a.uuid("queryId");
    std::string sql = a.text("sql");

    runtime::CancellationToken token;
    // An earlier entry under the same id is replaced without being cancelled.
    ctx.state->running_queries->put(query_id, token);

    std::shared_ptr<AppState> state = ctx.state;
    std::shared_ptr<runtime::EventSink> events = ctx.events;
    if (!events) events = std::make_shared<runtime::NullEventSink>();
    runtime::spawn([state, events, query_id, connection_id, sql = std::move(sql), token]() {
        std::optional<std::string> failure;
        try {
            QueryEngine::execute_query_streaming(*events, query_id, *state->connection_manager, connection_id, sql,
                                                 token);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "The query failed";
        }
        // After a cancel nothing more goes out, not even a failure.
        if (failure && !token.is_cancelled()) {
            try {
                events->emit("query-error", to_json(QueryErrorPayload{*failure, query_id}));
            } catch (...) {
            }
        }
        // Only this run's own entry: a newer run under the same id keeps its token.
        state->running_queries->take_if(query_id,
                                        [&](const runtime::CancellationToken& t) { return t.same_as(token); });
    });
    return "null";
}

std::string cancel_query(CommandContext& ctx, Args& a) {
    Uuid query_id = a.uuid("queryId");
    if (auto token = ctx.state->running_queries->take(query_id)) token->cancel();
    return "null";
}

}  // namespace tavrino::commands
