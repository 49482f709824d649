/*
 * Tests the report database against a real temporary folder. It covers creation and reopening, and
 * refusal of a folder that is a link, a plain file or a relative path. It also checks that
 * settings persist and recover from damage, and follows a report from dump to removal. Finally it
 * plants links at the report files, at settings.dat, and at the folder itself after it was opened.
 * The link tests use helpers that make symbolic and hard links on the host, and they remove the
 * links they made.
 */
#include "crash_reporting/report_database.hpp"

#include "testing/child_process.hpp"
#include "testing/file_bytes.hpp"
#include "testing/temp_folder.hpp"
#include "testing/host_link.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quen::um::executables::updater::crash_reporting {
namespace {

namespace fs = std::filesystem;

class ReportDatabase : public testing::Test {
protected:
    // A path under the temporary folder, left for initialize to create except where a test puts a
    // link or a file there first.
    fs::path folder() const { return temp_.path() / L"Tarvendo"; }
    test_support::temp_folder temp_;
};

TEST_F(ReportDatabase, InitializeCreatesTheFolderAndItsReports)
{
    const auto database = crash_report_database::initialize(folder());
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(fs::is_directory(folder() / L"reports"));
    // A second open of an existing database works too.
    EXPECT_NE(crash_report_database::initialize(folder()), nullptr);
}

TEST_F(ReportDatabase, FolderThatIsALinkOrAFileOrRelativeIsRefused)
{
    const fs::path target = temp_.path() / L"elsewhere";
    fs::create_directory(target);
    test_support::make_host_symbolic_link(target, folder());
    EXPECT_EQ(crash_report_database::initialize(folder()), nullptr);
    // The refusal comes before anything is created, so the link's target gains no reports folder.
    EXPECT_FALSE(fs::exists(target / L"reports"));

    std::ofstream(temp_.path() / L"plain-file") << "x";
    // A plain file at the path is no folder, and a relative path is refused before any open.
    EXPECT_EQ(crash_report_database::initialize(temp_.path() / L"plain-file"), nullptr);
    EXPECT_EQ(crash_report_database::initialize(L"relative\\Tarvendo"), nullptr);

    // A link one level down, in place of the reports folder, is refused too.
    fs::create_directory(temp_.path() / L"other");
    test_support::make_host_symbolic_link(target, temp_.path() / L"other" / L"reports");
    // The parent is a real folder here, so this case shows the check is made again for reports.
    EXPECT_EQ(crash_report_database::initialize(temp_.path() / L"other"), nullptr);
}

TEST_F(ReportDatabase, SettingsStartDisabledAndPersistAcrossOpenings)
{
    {
        const auto database = crash_report_database::initialize(folder());
        ASSERT_NE(database, nullptr);
        crash_report_settings* settings = database->get_settings();
        ASSERT_NE(settings, nullptr);
        // No settings.dat exists yet, and a missing file reads as the defaults: uploads off and a
        // last upload time of 0.
        EXPECT_EQ(settings->uploads_enabled(), std::optional<bool>(false));
        EXPECT_EQ(settings->last_upload_time(), std::optional<std::int64_t>(0));
        // Each setter rewrites the whole record, so the later one keeps the earlier one's flag.
        ASSERT_TRUE(settings->set_uploads_enabled(true));
        ASSERT_TRUE(settings->set_last_upload_time(1700000000));
    }
    // A fresh object over the same folder reads what the first one wrote, so the values live only
    // in the file.
    const auto reopened = crash_report_database::initialize(folder());
    EXPECT_EQ(reopened->get_settings()->uploads_enabled(), std::optional<bool>(true));
    EXPECT_EQ(reopened->get_settings()->last_upload_time(), std::optional<std::int64_t>(1700000000));
    // Clearing the flag leaves the stored time untouched.
    ASSERT_TRUE(reopened->get_settings()->set_uploads_enabled(false));
    EXPECT_EQ(reopened->get_settings()->uploads_enabled(), std::optional<bool>(false));
    EXPECT_EQ(reopened->get_settings()->last_upload_time(), std::optional<std::int64_t>(1700000000));

    // A damaged file reads as the defaults and is rewritten whole.
    std::ofstream(folder() / L"settings.dat", std::ios::binary | std::ios::trunc) << "garbage";
    EXPECT_EQ(reopened->get_settings()->uploads_enabled(), std::optional<bool>(false));
    ASSERT_TRUE(reopened->get_settings()->set_uploads_enabled(true));
    EXPECT_EQ(reopened->get_settings()->uploads_enabled(), std::optional<bool>(true));
    // The rewrite started from the defaults, so the earlier time is lost.
    EXPECT_EQ(reopened->get_settings()->last_upload_time(), std::optional<std::int64_t>(0));
}

TEST_F(ReportDatabase, AReportCountsOnceItsAnnotationsAreWrittenAndGoesWhenRemoved)
{
    const auto database = crash_report_database::initialize(folder());
    ASSERT_NE(database, nullptr);
    auto first = database->create_report();
    ASSERT_TRUE(first.has_value());
    DWORD written = 0;
    // Four bytes, so that the dump is not empty.
    ASSERT_TRUE(WriteFile(first->file.get(), "MDMP", 4, &written, nullptr));
    // Closes the dump, which create_report opened with no sharing, before the database looks at
    // it.
    first->file.reset();
    EXPECT_TRUE(database->complete_reports().empty()) << "a dump without annotations is no report yet";

    const annotation_map annotations{{"format", "minidump"}, {"guid", "x"}, {"empty", ""}};
    ASSERT_TRUE(database->finish_report(*first, annotations));
    auto second = database->create_report();
    ASSERT_TRUE(second.has_value());
    // The second dump is left empty; it is still listed, because listing does not read the dump.
    second->file.reset();
    // An empty map still writes an annotations file, and that file alone completes the report.
    ASSERT_TRUE(database->finish_report(*second, {}));

    const auto reports = database->complete_reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].id, first->id) << "oldest first";
    EXPECT_EQ(reports[0].dump, first->dump);
    EXPECT_EQ(database->read_annotations(reports[0]), std::optional<annotation_map>(annotations));
    // An empty annotations file reads back as an empty map, not as a failure.
    EXPECT_EQ(database->read_annotations(reports[1]), std::optional<annotation_map>(annotation_map{}));

    EXPECT_TRUE(database->remove_report(reports[0]));
    // The dump is gone once remove_report returns, because its handles close on return.
    EXPECT_FALSE(fs::exists(first->dump));
    ASSERT_EQ(database->complete_reports().size(), 1u);
    EXPECT_EQ(database->complete_reports()[0].id, second->id);
}

// A program of the user plants a "report" whose files are links to files of
// its choosing: an elevated handler must neither upload nor remove them.
TEST_F(ReportDatabase, ReportFilesThatAreLinksAreNeitherListedReadNorRemoved)
{
    const auto database = crash_report_database::initialize(folder());
    ASSERT_NE(database, nullptr);
    const fs::path victim = temp_.path() / L"victim.bin";
    std::ofstream(victim, std::ios::binary) << "secret";
    const fs::path reports = folder() / L"reports";
    // Names in the report form, so only the link check keeps these out of the list.
    const std::wstring symbolic_id = L"00000001-planted";
    const std::wstring hard_id = L"00000002-planted";
    // One planted report has a symbolic link as its dump, the other a hard link as its
    // annotations, and each is paired with a real file.
    test_support::make_host_symbolic_link(victim, reports / (symbolic_id + L".dmp"));
    std::ofstream(reports / (symbolic_id + L".annotations"), std::ios::binary) << "";
    test_support::make_hard_link(victim, reports / (hard_id + L".annotations"));
    std::ofstream(reports / (hard_id + L".dmp"), std::ios::binary) << "MDMP";

    // Neither pair passes the check on both files, so nothing is listed.
    EXPECT_TRUE(database->complete_reports().empty());
    for (const auto& id : {symbolic_id, hard_id}) {
        const stored_report planted{id, reports / (id + L".dmp"), reports / (id + L".annotations")};
        // Removal opens both files first, so the link makes it give up before the real partner is
        // touched.
        EXPECT_FALSE(database->remove_report(planted));
    }
    const stored_report hard{hard_id, reports / (hard_id + L".dmp"), reports / (hard_id + L".annotations")};
    EXPECT_EQ(database->read_annotations(hard), std::nullopt);
    // The victim still holds its bytes: nothing was written, truncated or deleted through either
    // link.
    EXPECT_EQ(test_support::file_bytes(victim), "secret");
    test_support::remove_file_on_host(reports / (symbolic_id + L".dmp"));
}

// The elevated updater writes its settings at every start: settings.dat made
// a link (to a file of the Windows folder, say) or a second name of another
// file must leave that file as it was.
TEST_F(ReportDatabase, SettingsFileThatIsALinkLeavesItsTargetUnchanged)
{
    const fs::path victim = temp_.path() / L"victim.dll";
    const fs::path linked_victim = temp_.path() / L"linked-victim.dll";
    test_support::write_bytes(victim, "the machine's own");
    test_support::write_bytes(linked_victim, "the machine's own");
    fs::create_directories(folder());
    // Both kinds of link are tried in turn on the same path. Each round creates its link, runs the
    // checks, and removes the link so that the next one can be made.
    for (const bool symbolic : {true, false}) {
        const fs::path settings_file = folder() / L"settings.dat";
        if (symbolic) {
            test_support::make_host_symbolic_link(victim, settings_file);
        } else {
            test_support::make_hard_link(linked_victim, settings_file);
        }
        // initialize itself still succeeds over a real folder; the refusal shows on each settings
        // access.
        const auto database = crash_report_database::initialize(folder());
        ASSERT_NE(database, nullptr);
        EXPECT_FALSE(database->get_settings()->set_uploads_enabled(true)) << symbolic;
        // The failed open is not a missing file, so the read gives no value rather than the
        // defaults.
        EXPECT_FALSE(database->get_settings()->uploads_enabled().has_value()) << symbolic;
        EXPECT_EQ(test_support::file_bytes(victim), "the machine's own");
        EXPECT_EQ(test_support::file_bytes(linked_victim), "the machine's own");
        test_support::remove_file_on_host(settings_file);
    }
}

// The folder is judged when it is opened; a link put at its place afterwards
// is never followed. The files land in the folder that was opened, where the
// platform can still name it (Windows), or are refused (Wine keeps a held
// folder's old name, so nothing opened in it can be told to lie there).
TEST_F(ReportDatabase, LinkPutAtTheFolderAfterItWasOpenedIsNotFollowed)
{
    const auto database = crash_report_database::initialize(folder());
    ASSERT_NE(database, nullptr);
    const fs::path moved = temp_.path() / L"moved-away";
    // The database keeps its handles to the folder, which now lives under moved-away.
    ASSERT_TRUE(MoveFileW(folder().c_str(), moved.c_str())) << GetLastError();
    const fs::path target = temp_.path() / L"elsewhere";
    fs::create_directories(target / L"reports");
    // A link now takes the old name, pointing to a folder that already has a reports subfolder for
    // any misdirected report to land in.
    test_support::make_host_symbolic_link(target, folder());

    const bool stored = database->get_settings()->set_uploads_enabled(true);
    auto report = database->create_report();
    // Where the platform refuses, create_report gives nothing and the report steps are skipped.
    if (report) {
        report->file.reset();
        database->finish_report(*report, {{"format", "minidump"}});
    }

    EXPECT_TRUE(fs::is_empty(target / L"reports"));
    EXPECT_FALSE(fs::exists(target / L"settings.dat"));
    if (stored) {
        // When stored, the settings record lands in the moved folder at its full 24 bytes.
        EXPECT_EQ(fs::file_size(moved / L"settings.dat"), 24u);
    }
    test_support::remove_file_on_host(folder());
}

} // namespace
} // namespace quen::um::executables::updater::crash_reporting
