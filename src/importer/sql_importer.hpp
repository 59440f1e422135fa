// SQL-dump import: the dump's statements one after another on one connection of its own, held
// for the whole dump and closed afterwards, so the dump's session settings never reach the
// pool.
#pragma once

#include <string>

#include "core/connection_manager/connection_manager.hpp"
#include "importer/import_records.hpp"
#include "runtime/runtime.hpp"

namespace tavrino {

inline constexpr std::uint64_t kStatementsPerProgress = 100;

// "processing" after every 100th statement that succeeded (not for one that the end of the
// file ends), then "complete". Throws the failure;
// with stop_on_error off, failing statements are counted and the import ends with one
// ImportFailure that sums them.
void do_import_sql(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                   const std::string& import_id, const SqlImportOptions& options);

}  // namespace tavrino
