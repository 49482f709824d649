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
    // planter chose). Both are held open from here on, and every file of the
    // database is opened by name relative to them, as the log file is opened:
    // a link put at either folder's place afterwards is never followed, and
    // a file that is a link or has a second name is refused.
    static std::unique_ptr<crash_report_database> initialize(const std::filesystem::path& folder);

    crash_report_database(const crash_report_database&) = delete;
    crash_report_database& operator=(const crash_report_database&) = delete;

    crash_report_settings* get_settings() noexcept { return &settings_; }
    const std::filesystem::path& folder() const noexcept { return folder_.path; }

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
    std::optional<annotation_map> read_annotations(const stored_report& report) const;
    // The minidump's bytes; no value when it cannot be read or is empty.
    std::optional<std::string> read_dump(const stored_report& report) const;
    bool remove_report(const stored_report& report) const;

private:
    crash_report_database(folder_opened_as_itself folder, folder_opened_as_itself reports);

    // Declared before the settings, which hold on to the folder.
    folder_opened_as_itself folder_;
    folder_opened_as_itself reports_;
    crash_report_settings settings_;
};

} // namespace quen::um::executables::updater::crash_reporting
