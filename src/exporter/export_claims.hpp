// Which export ids and files running exports hold. Two exports writing one file at once would
// leave a mix of both that each reports complete, so a second one is refused at its start.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrino::exporter {

// What one export holds until it is released (or destroyed).
class ExportClaim {
public:
    ExportClaim(const ExportClaim&) = delete;
    ExportClaim& operator=(const ExportClaim&) = delete;
    ~ExportClaim() { release(); }
    // Gives everything back; a later export may then write the same files. Idempotent.
    void release() noexcept;

    // Takes `export_id` (when given) and every file of `paths`, or none of them: throws Error
    // "An export with the id {id} is still running" or "{path} is being written by another
    // export", naming the path as given.
    static std::unique_ptr<ExportClaim> take(const std::optional<std::string>& export_id,
                                             const std::vector<std::string>& paths);

private:
    ExportClaim() = default;
    std::optional<std::string> id_;
    std::vector<std::string> keys_;
    bool held_ = false;
};

// The files an export of `tables` to `output_path` writes in `format` ("csv", "json", "sql");
// none for any other format (that export fails before it touches a file).
std::vector<std::string> export_targets(const std::vector<std::string>& tables, const std::string& output_path,
                                        const std::string& format);

}  // namespace tavrino::exporter
