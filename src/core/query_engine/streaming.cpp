// A streamed run: rows go out as "query-batch" events of 1000 while the database still
// delivers them; the task holds at most one batch at any moment. Every payload is written by
// its record's writer. The stream is paced by its reader: batches go out as fast as they are
// taken, and the run waits only while several of them are not yet taken.
#include <algorithm>
#include <chrono>

#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"
#include "core/query_engine/runner_detail.hpp"
#include "core/query_engine/sql_text.hpp"

namespace tavrino {
namespace {

constexpr std::size_t kBatchRows = 1000;
// Batches sent but not yet taken before the run waits for its reader: enough that the reader
// never waits for the next one, few enough that a slow page holds only a few in memory.
constexpr std::size_t kMaxUntakenBatches = 4;

class StreamVisitor final : public ResultVisitor {
public:
    StreamVisitor(runtime::EventSink& events, const Uuid& query_id, const runtime::CancellationToken& token)
        : events_(events), token_(token), delivery_(kMaxUntakenBatches) {
        batch_.query_id = query_id;
        batch_.rows.reserve(kBatchRows);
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
        // The row goes into the batch and the batch's row from the batch before (of the same
        // shape) goes back to the reader as its next buffer: converting allocates nothing anew.
        if (batch_rows_ < batch_.rows.size()) {
            std::swap(batch_.rows[batch_rows_], row);
        } else {
            batch_.rows.push_back(std::move(row));
        }
        ++batch_rows_;
        ++total_rows_;
        if (batch_rows_ == kBatchRows) {
            flush();
            delivery_.wait_for_room(token_);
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
        events_.emit("query-metadata", to_json(StreamingMetadata{batch_.query_id, names}));
    }

    // Sends the rows waiting in the batch, when there are any.
    void flush() {
        if (batch_rows_ == 0) return;
        // Only the rows of this batch; the rest keep their storage for the next one.
        std::vector<Row> spare;
        if (batch_rows_ < batch_.rows.size()) {
            spare.assign(std::make_move_iterator(batch_.rows.begin() + static_cast<std::ptrdiff_t>(batch_rows_)),
                         std::make_move_iterator(batch_.rows.end()));
            batch_.rows.resize(batch_rows_);
        }
        // Room for a batch like the last one, so a batch of wide rows is not copied while it grows.
        JsonWriter w(std::max<std::size_t>(64 * 1024, last_batch_bytes_ + last_batch_bytes_ / 8));
        write(w, batch_);
        last_batch_bytes_ = w.size();
        events_.emit_tracked("query-batch", w.take(), delivery_.sent());
        for (auto& r : spare) batch_.rows.push_back(std::move(r));
        batch_rows_ = 0;
    }

    void send_complete(std::uint64_t elapsed_ms) {
        events_.emit("query-complete",
                     to_json(StreamingComplete{batch_.query_id, elapsed_ms, total_rows_, affected_}));
    }

    bool cancelled() const { return cancelled_ || token_.is_cancelled(); }
    bool metadata_sent() const { return metadata_sent_; }

private:
    runtime::EventSink& events_;
    const runtime::CancellationToken& token_;
    runtime::DeliveryWindow delivery_;
    const std::vector<ResultColumn>* current_ = nullptr;
    StreamingBatch batch_;
    std::size_t batch_rows_ = 0;
    std::size_t last_batch_bytes_ = 0;
    std::uint64_t total_rows_ = 0;
    std::uint64_t affected_ = 0;
    bool metadata_sent_ = false;
    bool cancelled_ = false;
};

}  // namespace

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
