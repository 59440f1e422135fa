// CSV preview and CSV import.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/connection_manager/connection_manager.hpp"
#include "importer/import_records.hpp"
#include "runtime/runtime.hpp"

namespace tavrino {

inline constexpr std::size_t kPreviewRecords = 10;

// At most 10 data records after `skip_rows` of them (the header row is neither counted nor
// returned). A refused record among the skipped ones counts as skipped; among the returned ones
// it fails the preview with the reader's text. Throws Error.
std::vector<std::vector<std::string>> preview_csv(const std::string& file_path, const std::string& delimiter,
                                                  bool has_header, std::uint32_t skip_rows);

// The whole import: "processing" after each full batch, then "complete". Throws the failure
// (the caller sends "error"). Batches inserted before a failure stay.
void do_import_csv(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                   const std::string& import_id, const CsvImportOptions& options);

}  // namespace tavrino
