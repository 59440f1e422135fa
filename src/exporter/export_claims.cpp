/*
 * Keeps one process-wide register of the export ids and file keys in use, guarded by a mutex.
 * Taking a claim checks the id and every file before it enters any of them, all under one lock, so
 * two exports cannot both pass the check. Releasing removes just what that claim entered.
 */
#include "exporter/export_claims.hpp"

#include <filesystem>
#include <mutex>
#include <set>

#include "core/error.hpp"
#include "exporter/table_writers.hpp"

namespace tavrino::exporter {
namespace {

struct Held {
    std::mutex mu;
    std::set<std::string> ids;
    std::set<std::string> files;
};

Held& held() {
    static Held h;
    return h;
}

// One key per file however it is spelled: absolute, with "." and ".." and symbolic links of
// the existing part resolved.
std::string file_key(const std::string& path) {
    try {
        return std::filesystem::weakly_canonical(std::filesystem::absolute(path)).string();
    } catch (...) {
        // A path that cannot be resolved is still claimed, but then only the same spelling
        // collides with it.
        return path;
    }
}

}  // namespace

void ExportClaim::release() noexcept {
    if (!held_) return;
    Held& h = held();
    std::lock_guard lk(h.mu);
    if (id_) h.ids.erase(*id_);
    for (const auto& k : keys_) h.files.erase(k);
    held_ = false;
}

std::unique_ptr<ExportClaim> ExportClaim::take(const std::optional<std::string>& export_id,
                                               const std::vector<std::string>& paths) {
    std::vector<std::string> keys;
    // Keys are worked out before the lock is taken, so file system access does not hold up other
    // exports. They stay in step with paths, which lets the error name the path as given.
    for (const auto& p : paths) keys.push_back(file_key(p));
    std::unique_ptr<ExportClaim> claim(new ExportClaim());
    Held& h = held();
    std::lock_guard lk(h.mu);
    if (export_id && h.ids.count(*export_id)) throw Error("An export with the id " + *export_id + " is still running");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (h.files.count(keys[i])) throw Error(paths[i] + " is being written by another export");
    }
    if (export_id) h.ids.insert(*export_id);
    for (const auto& k : keys) {
        // A file named twice in one export (a table listed twice) is held once.
        if (h.files.insert(k).second) claim->keys_.push_back(k);
    }
    claim->id_ = export_id;
    claim->held_ = true;
    return claim;
}

std::vector<std::string> export_targets(const std::vector<std::string>& tables, const std::string& output_path,
                                        const std::string& format) {
    // An SQL export puts all its tables into one file.
    if (format == "sql") return {output_path};
    if (format != "csv" && format != "json") return {};
    std::vector<std::string> out;
    for (const auto& t : tables) out.push_back(table_file_path(output_path, t, tables.size(), format));
    return out;
}

}  // namespace tavrino::exporter
