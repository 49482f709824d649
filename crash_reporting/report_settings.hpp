#pragma once
// The settings that a report database keeps beside its reports: whether
// reports may be uploaded, and when the last one was. The client and the
// handler process share them through one small file, read and written under
// a file lock.

#include "platform/open_as_itself.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quen::um::executables::updater::crash_reporting {

class crash_report_settings {
public:
    // The file `name` in the database's folder, which the database holds
    // open and outlives its settings.
    crash_report_settings(const folder_opened_as_itself& folder, std::wstring name)
        : folder_(&folder), name_(std::move(name)), file_(folder.path / name_)
    {
    }

    // False when the file cannot be read or written; a file that is missing
    // or damaged reads as uploads disabled and no upload yet.
    bool set_uploads_enabled(bool enabled);
    std::optional<bool> uploads_enabled() const;

    // Seconds since 1970 (UTC) of the last completed upload; 0 = none.
    bool set_last_upload_time(std::int64_t seconds);
    std::optional<std::int64_t> last_upload_time() const;

    const std::filesystem::path& file() const noexcept { return file_; }

private:
    struct values {
        bool uploads_enabled = false;
        std::int64_t last_upload_time = 0;
    };
    template <typename Change>
    bool update(Change change);
    std::optional<values> read() const;

    const folder_opened_as_itself* folder_;
    std::wstring name_;
    std::filesystem::path file_;
};

} // namespace quen::um::executables::updater::crash_reporting
