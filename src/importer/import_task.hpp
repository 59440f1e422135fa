// What both imports share: their progress events and how a failure ends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/records.hpp"
#include "runtime/runtime.hpp"

namespace tavrino {

inline constexpr const char* kImportProgressEvent = "import-progress";

// A failure that reports a count other than 0 in its "error" event.
class ImportFailure : public Error {
public:
    ImportFailure(std::string message, std::uint64_t rows_processed)
        : Error(std::move(message)), rows_processed(rows_processed) {}
    std::uint64_t rows_processed;
};

inline void send_processing(runtime::EventSink& events, const std::string& import_id, std::uint64_t n) {
    events.emit(kImportProgressEvent, to_json(ImportProgress{import_id, n, std::nullopt, std::nullopt, "processing",
                                                              std::nullopt}));
}

inline void send_complete(runtime::EventSink& events, const std::string& import_id, std::uint64_t n) {
    events.emit(kImportProgressEvent, to_json(ImportProgress{import_id, n, n, 100.0f, "complete", std::nullopt}));
}

inline void send_error(runtime::EventSink& events, const std::string& import_id, std::uint64_t n,
                       const std::string& message) {
    events.emit(kImportProgressEvent,
                to_json(ImportProgress{import_id, n, std::nullopt, std::nullopt, "error", message}));
}

}  // namespace tavrino
