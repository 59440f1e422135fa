// Running an import in process and reading its "import-progress" events.
#pragma once

#include <string>
#include <vector>

#include "dump_fixture.hpp"
#include "query_fixture.hpp"

namespace tavrino::test {

// Runs an import command through the test harness and collects the progress events it sends, so
// that a test can compare a whole run with expected text. A test writes its input with file,
// builds the options, calls run or csv, and can then check the table with count. Runs share one
// counter, which keeps their events apart in the common sink.
struct Progress {
    std::string status;
    std::uint64_t rows_processed = 0;
    nlohmann::json total_rows, percentage, error;
};

struct ImportFixture : QueryFixture {
    std::string file(const std::string& name, const std::string& text) {
        std::string p = dir.path() + "/" + name;
        write_file(p, text);
        return p;
    }

    // Starts the import, waits for its end and returns its events in order.
    std::vector<Progress> run(const std::string& command, const std::string& conn, const nlohmann::json& options) {
        // The sink may still hold events of an earlier run, so each run takes a fresh id, imp1,
        // then imp2, and keeps just the events that carry it.
        std::string import_id = "imp" + std::to_string(++next_);
        Answer a = h.call_args(command, {{"connectionId", conn}, {"importId", import_id}, {"options", options}});
        EXPECT_TRUE(a.ok) << a.payload;
        EXPECT_EQ(a.payload, "null");
        std::vector<Progress> out;
        auto collect = [&](const std::vector<Event>& events) {
            // Called more than once over the event list, so it starts over instead of appending;
            // otherwise events would be collected twice.
            out.clear();
            bool ended = false;
            for (const auto& e : events) {
                if (e.name != "import-progress") continue;
                auto v = e.value();
                if (v["import_id"] != import_id) continue;
                out.push_back({v["status"], v["rows_processed"], v["total_rows"], v["percentage"], v["error"]});
                // Any status other than "processing" ends the run, so a failed import stops the
                // wait as a finished one does.
                ended = ended || v["status"] != "processing";
            }
            return ended;
        };
        EXPECT_TRUE(h.sink->wait_for(collect, std::chrono::seconds(120))) << "the import did not end";
        // Nothing comes after the end.
        runtime::wait_idle();
        // Collected again once idle, so that an event sent after the end shows up in the result.
        collect(h.sink->events());
        return out;
    }

    std::vector<Progress> csv(const std::string& conn, nlohmann::json options) {
        return run("import_csv", conn, options);
    }

    // Answers -1 when the query gives null, which keeps that apart from the 0 of an empty table.
    std::int64_t count(const std::string& conn, const std::string& table) {
        auto v = must(conn, "SELECT COUNT(*) FROM " + table);
        return v.is_null() ? -1 : v["rows"][0][0].get<std::int64_t>();
    }

    int next_ = 0;
};

inline nlohmann::json csv_options(const std::string& path, const std::string& table, bool create = true,
                                  std::uint64_t batch = 1000) {
    return {{"file_path", path},   {"table_name", table}, {"create_table_if_missing", create},
            {"column_mapping", nlohmann::json::object()}, {"has_header", true}, {"delimiter", ","},
            {"skip_rows", 0},      {"batch_size", batch}};
}

// A status line per event, for comparing whole runs: "processing 1000", "complete 2500 2500 100.0",
// "error 0 <text>".
inline std::vector<std::string> summary(const std::vector<Progress>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        std::string s = e.status + " " + std::to_string(e.rows_processed);
        if (e.status == "complete") s += " " + e.total_rows.dump() + " " + e.percentage.dump();
        if (e.status == "error") s += " " + e.error.get<std::string>();
        out.push_back(s);
    }
    return out;
}

}  // namespace tavrino::test
