// A streamed run: rows go out as "query-batch" events of 1000 while the database still
// delivers them; the task holds at most one batch (as its JSON text) at any moment.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"
#include "core/query_engine/runner_detail.hpp"
#include "core/query_engine/sql_text.hpp"
#include "core/query_engine/streaming_tuning.hpp"

namespace tavrino {
namespace {

constexpr std::size_t kBatchRows = 1000;
constexpr std::chrono::microseconds kDefaultPause{5000};

std::atomic<std::int64_t> g_pause_us{kDefaultPause.count()};

class StreamVisitor final : public ResultVisitor {
public:
    StreamVisitor(runtime::EventSink& events, const Uuid& query_id, const runtime::CancellationToken& token)
        : events_(events), id_(query_id.to_string()), token_(token) {
        open_batch();
    }

    void on_columns(const std::vector<ResultColumn>& cols) override { current_ = &cols; }

    bool on_row(Row&& row) override {
        if (token_.is_cancelled()) {
            cancelled_ = true;
            return false;
        }
        if (!metadata_sent_) {
            std::vector<std::string> names;
            if (current_) {
                for (const auto& c : *current_) names.push_back(c.name);
            }
            send_metadata(names);
        }
        write_row(batch_, row);
        ++batch_rows_;
        ++total_rows_;
        if (batch_rows_ == kBatchRows) {
            flush();
            auto pause = std::chrono::microseconds(g_pause_us.load(std::memory_order_relaxed));
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
        }
        return true;
    }

    bool on_statement_done(std::uint64_t n) override {
        if (token_.is_cancelled()) {
            cancelled_ = true;
            return false;
        }
        affected_ += n;
        return true;
    }

    void send_metadata(const std::vector<std::string>& names) {
        metadata_sent_ = true;
        JsonWriter w;
        w.begin_object();
        w.key("query_id").string(id_);
        w.key("columns");
        write_text_list(w, names);
        w.end_object();
        events_.emit("query-metadata", w.take());
    }

    // Sends the rows waiting in the batch, when there are any.
    void flush() {
        if (batch_rows_ == 0) return;
        batch_.end_array().end_object();
        last_batch_bytes_ = batch_.size();
        events_.emit("query-batch", batch_.take());
        open_batch();
    }

    void send_complete(std::uint64_t elapsed_ms) {
        JsonWriter w;
        w.begin_object();
        w.key("query_id").string(id_);
        w.key("execution_time_ms").u64(elapsed_ms);
        w.key("total_rows").u64(total_rows_);
        w.key("affected_rows").u64(affected_);
        w.end_object();
        events_.emit("query-complete", w.take());
    }

    bool cancelled() const { return cancelled_ || token_.is_cancelled(); }
    bool metadata_sent() const { return metadata_sent_; }

private:
    void open_batch() {
        // Room for a batch like the last one, so a batch of wide rows is not copied while it grows.
        batch_ = JsonWriter(std::max<std::size_t>(64 * 1024, last_batch_bytes_ + last_batch_bytes_ / 8));
        batch_.begin_object();
        batch_.key("query_id").string(id_);
        batch_.key("rows").begin_array();
        batch_rows_ = 0;
    }

    runtime::EventSink& events_;
    std::string id_;
    const runtime::CancellationToken& token_;
    const std::vector<ResultColumn>* current_ = nullptr;
    JsonWriter batch_;
    std::size_t batch_rows_ = 0;
    std::size_t last_batch_bytes_ = 0;
    std::uint64_t total_rows_ = 0;
    std::uint64_t affected_ = 0;
    bool metadata_sent_ = false;
    bool cancelled_ = false;
};

}  // namespace

void set_streaming_pause(std::chrono::microseconds pause) { g_pause_us.store(pause.count()); }

void QueryEngine::execute_query_streaming(runtime::EventSink& events, const Uuid& query_id,
                                          const ConnectionManager& cm, const Uuid& connection_id,
                                          const std::string& sql, const runtime::CancellationToken& token) {
    const auto start = std::chrono::steady_clock::now();
    PoolHandle pool = cm.find_pool(connection_id);
    StreamVisitor v(events, query_id, token);
    try {
        // The token also goes to the runner: a cancel stops the statement on the server, so the
        // next item (the failure that the stop causes) arrives at once.
        run_sql_text(pool, sql, v, &token);
    } catch (const Error&) {
        if (v.cancelled()) return;
        throw;
    }
    if (v.cancelled()) return;

    if (!v.metadata_sent() && sql_is_select_or_with(sql)) {
        std::optional<std::vector<std::string>> names;
        try {
            names = prepared_column_names(pool, sql);
        } catch (const Error&) {
            // No metadata; the run still completes.
        }
        if (names) v.send_metadata(*names);
    }
    v.flush();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    v.send_complete(static_cast<std::uint64_t>(elapsed.count()));
}

}  // namespace tavrino
