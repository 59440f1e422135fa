/*
 * Runs SQL for the page in two ways: a direct call that returns the result as JSON text, and a
 * background task that answers null at once and reports through events. The task is entered in
 * running_queries under the page's query id, and a cancel finds it through the same table and id.
 */
#include "core/query_engine/query_engine.hpp"
#include "lib/commands.hpp"

namespace tavrino::commands {

std::string execute_query(CommandContext& ctx, Args& a) {
    Uuid connection_id = a.uuid("connectionId");
    std::string sql = a.text("sql");
    auto page = a.opt_u32("page");
    auto page_size = a.opt_u32("pageSize");
    return QueryEngine::execute_query_json(*ctx.state->connection_manager, connection_id, sql, page, page_size);
}

std::string execute_query_streaming(CommandContext& ctx, Args& a) {
    Uuid connection_id = a.uuid("connectionId");
    Uuid query_id = a.uuid("queryId");
    std::string sql = a.text("sql");

    // The task can outlive this call, so it captures its own shared references and does not touch
    // ctx.
    std::shared_ptr<AppState> state = ctx.state;
    std::shared_ptr<runtime::EventSink> events = ctx.events;
    if (!events) events = std::make_shared<runtime::NullEventSink>();
    // A query whose cancel came first never starts and sends nothing.
    runtime::start_task(
        state->running_queries, query_id,
        [state, events, query_id, connection_id, sql = std::move(sql)](const runtime::CancellationToken& token) {
            QueryEngine::execute_query_streaming(*events, query_id, *state->connection_manager, connection_id, sql,
                                                 token);
        },
        [events, query_id](const std::string& failure) {
            // The query id goes along so that the page can tell which query failed.
            events->emit("query-error", to_json(QueryErrorPayload{failure, query_id}));
        },
        "The query failed");
    return "null";
}

std::string cancel_query(CommandContext& ctx, Args& a) {
    Uuid query_id = a.uuid("queryId");
    ctx.state->running_queries->cancel(query_id);
    return "null";
}

}  // namespace tavrino::commands
