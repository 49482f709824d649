#pragma once
// A folder of crash reports. The handler process writes each report as a
// minidump and its annotations; a report stays until it has been uploaded.
//
//   <folder>\settings.dat               uploads enabled, last upload
//   <folder>\reports\<id>.dmp           the minidump
//   <folder>\reports\<id>.annotations   written last: the report is complete

#include "crash_reporting/report_settings.hpp"

#include "platform/unique_resource.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quen::um::executables::updater::crash_reporting {

using annotation_map = std::map<std::string, std::string>;

struct stored_report {
    std::wstring id;
    std::filesystem::path dump;
    std::filesystem::path annotations;
};

class crash_report_database {
public:
    // Creates the folder and its reports folder when missing. No database
    // when either cannot be created, or is a junction or symbolic link (a
    // link there would send the dumps of an elevated handler wherever its
    // planter chose).
    static std::unique_ptr<crash_report_database> initialize(const std::filesystem::path& folder);

    crash_report_settings* get_settings() noexcept { return &settings_; }
    const std::filesystem::path& folder() const noexcept { return folder_; }

    // A new report's dump file, created exclusively and open for writing.
    struct new_report {
        std::wstring id;
        std::filesystem::path dump;
        unique_hfile file;
    };
    std::optional<new_report> create_report();
    // Writes the annotations, which completes the report.
    bool finish_report(const new_report& report, const annotation_map& annotations);

    // Complete reports, oldest first.
    std::vector<stored_report> complete_reports() const;
    static std::optional<annotation_map> read_annotations(const stored_report& report);
    static bool remove_report(const stored_report& report);

private:
    explicit crash_report_database(std::filesystem::path folder);

    std::filesystem::path folder_;
    std::filesystem::path reports_;
    crash_report_settings settings_;
};

} // namespace quen::um::executables::updater::crash_reporting
