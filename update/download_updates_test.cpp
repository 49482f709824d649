/*
 * Runs download_updates end to end against one update_test_server that the whole suite shares;
 * each test names a scenario whose spec shapes the reply (its body, status, delivery, a cut, a
 * stall). The fixture gives every test a fresh installation folder, removes the product's registry
 * keys and shortcut before and after, records every progress report and captures the updater's log
 * lines. Derived fixtures add parameter tables for HTTP statuses, early ends, deep folders and
 * short-name aliases, plus open-file limits and TLS. Each test runs the call, then checks the
 * folder's listing and bytes, the request the server recorded and the log.
 */
#include "update/download_updates.hpp"

#include "app/installation_paths.hpp"
#include "update/crc32c_file.hpp"
#include "update/curl_errors.hpp"
#include "testing/update/installation_test_support.hpp"
#include "testing/update/reply_spec_test_support.hpp"
#include "app/logger.hpp"
#include "testing/file_bytes.hpp"
#include "testing/log_capture.hpp"
#include "update/request_identity.hpp"
#include "platform/unique_resource.hpp"
#include "testing/case_name.hpp"
#include "testing/product_keys.hpp"
#include "testing/progress_report.hpp"
#include "testing/path_forms.hpp"
#include "testing/temp_folder.hpp"
#include "testing/test_certificates.hpp"
#include "testing/user_shell_folder.hpp"
#include "testing/update/update_test_server.hpp"
#include "platform/remove_tree.hpp"
#include "platform/result_exception.hpp"
#include "testing/child_argument.hpp"
#include "testing/child_process.hpp"
#include "testing/host_link.hpp"
#include "testing/host_programs.hpp"
#include "testing/unix_program.hpp"
#include "testing/transaction/transaction_test_fixture.hpp"
#include "transaction/staged_transaction_backend.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test_support;

// Short, as the tables spell dozens of entries.
constexpr auto& entry = test_support::archive_entry;

// A reply body of one archive in GNU's format.
json archive_body(const std::vector<json>& entries, const std::string& tool = "gnutar")
{
    // The reply body is an array of parts; this one holds a single archive whose tool defaults to
    // "gnutar".
    return json::array({test_support::archive_part(entries, tool, "gnu")});
}

std::string header_value(const json& request, const std::string& name)
{
    for (const auto& header : request["headers"]) {
        if (header[0] == name) {
            return header[1];
        }
    }
    return "<none>";
}

class DownloadUpdates : public testing::Test {
protected:
    // Started once for the suite: tests keep apart by scenario name, which the server puts in
    // front of the request path, e.g. "/identity/v2/update".
    static void SetUpTestSuite() { server_ = std::make_unique<test_support::update_test_server>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        // Each test starts from a fresh folder, so listings and checksums see only what that test
        // wrote.
        folder = test_support::fresh_installation_folder();
        clean_registry_and_shortcut();
    }
    void TearDown() override
    {
        // Checked for every test, passed or failed: no staging data may outlive an update.
        EXPECT_FALSE(test_support::staged_data_left());
        clean_registry_and_shortcut();
    }

    static void clean_registry_and_shortcut()
    {
        test_support::remove_product_keys();
        // The shortcut's presence is how the alias cases tell whether the install hook ran, so it
        // must not carry over from an earlier test.
        fs::remove(*get_shortcut_path());
    }

    // One update against the scenario; the progress reports are kept.
    bool run(const std::string& scenario, const json& spec, int throttle = 0, const std::string& credential = {},
             std::function<void(const progress_report&)> on_progress = {})
    {
        // The spec must be in place before the request goes out; the server keeps the request
        // under the same name for later checks.
        server_->set_scenario(scenario, spec);
        // Plain HTTP; an empty credential means no Authorization header is sent.
        return run_against(server_settings{server_->base_url(scenario), credential, false}, throttle,
                           std::move(on_progress));
    }

    bool run_against(const server_settings& settings, int throttle = 0,
                     std::function<void(const progress_report&)> on_progress = {})
    {
        // Cleared so that the reports describe this run alone, also when a test runs twice.
        progress.clear();
        return download_updates(settings, session, throttle,
                                [this, on_progress](std::int32_t status, std::uint64_t current, std::uint64_t total) {
                                    progress.push_back({status, current, total});
                                    if (on_progress) {
                                        on_progress(progress.back());
                                    }
                                });
    }

    // Only the reports of the reply's reading, without those of checksumming and waiting.
    std::vector<progress_report> updating_reports() const
    {
        std::vector<progress_report> reports;
        for (const auto& report : progress) {
            if (report.status == updating) {
                reports.push_back(report);
            }
        }
        return reports;
    }

    static std::unique_ptr<test_support::update_test_server> server_;
    // One session id per test, which the request body must carry as "s".
    const std::string session = make_session_id();
    fs::path folder;
    std::vector<progress_report> progress;
    // Captures the updater's logger; lines read as "error: ..." or "warning: ...".
    test_support::log_capture log{get_logger(updater_logger_name)};
};

std::unique_ptr<test_support::update_test_server> DownloadUpdates::server_;

TEST_F(DownloadUpdates, RequestCarriesTheChecksumsAndTheIdentityInOneCompactSortedBody)
{
    // Its checksum, 0xE3069283, is looked for among the computed ones below, which ties this file
    // to the expected value.
    test_support::write_bytes(folder / "a.bin", "123456789");
    // An empty file still counts and gets a checksum.
    test_support::write_bytes(folder / "b.bin", "");
    test_support::write_bytes(folder / "c.bin", test_pattern(1000, 4));
    fs::create_directories(folder / "runtime");
    // The sub-folder's file must not appear among the checksums.
    test_support::write_bytes(folder / "runtime" / "not-sent.bin", "x");

    // The "identity" scenario sends no archive, so the update fails; only the recorded request
    // matters here.
    EXPECT_FALSE(run("identity", json::object(), 0, "abc"));

    std::vector<char> buffer;
    buffer.reserve(4096);
    std::string checksums;
    // Checksums in directory iteration order, the same order that the expected body's "f" array
    // must have.
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.is_regular_file()) {
            checksums += (checksums.empty() ? "" : ",") + std::to_string(crc32c_file(e.path(), buffer));
        }
    }
    ASSERT_NE(checksums.find(std::to_string(0xE3069283u)), std::string::npos);
    const json request = server_->request("identity");
    EXPECT_EQ(request["path"], "/identity/v2/update");
    // The body is compact and its keys sorted (f, p, s, t); nlohmann::json objects keep their keys
    // sorted, and dump without indent adds no spaces.
    EXPECT_EQ(request["body"], fmt::format(R"({{"f":[{}],"p":"{}","s":"{}","t":"{}"}})", checksums,
                                           get_boot_id_hash(), session, get_registry_token()));
    EXPECT_EQ(header_value(request, "Content-Type"), "application/json");
    EXPECT_EQ(header_value(request, "Authorization"), "Basic abc");
    // Four reports of verifying, one per folder entry with the sub-folder counted, out of 4, then
    // the waiting report.
    EXPECT_EQ(progress, (std::vector<progress_report>{
                            {verifying, 0, 4}, {verifying, 1, 4}, {verifying, 2, 4}, {verifying, 3, 4}, {waiting, 1, 2}}));
}

TEST_F(DownloadUpdates, FolderWithOnlyASubFolderSendsNoChecksumsAndNoCredential)
{
    // The folder has a sub-folder but no file.
    fs::create_directories(folder / "runtime");
    EXPECT_FALSE(run("bare", json::object()));
    const json request = server_->request("bare");
    // No file means no "f" key at all, not an empty array.
    EXPECT_EQ(json::parse(request["body"].get<std::string>()).count("f"), 0u);
    EXPECT_EQ(header_value(request, "Authorization"), "<none>");
    // The sub-folder alone still gives a total of 1.
    EXPECT_EQ(progress, (std::vector<progress_report>{{verifying, 0, 1}, {waiting, 1, 2}}));
}

TEST_F(DownloadUpdates, MissingInstallationFolderSendsNothing)
{
    // Without the installation folder the directory iteration throws; that error leaves the call
    // instead of a false return.
    fs::remove_all(folder);
    server_->set_scenario("no-folder", json::object());
    try {
        run_against(server_settings{server_->base_url("no-folder"), {}, false});
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("directory_iterator::directory_iterator"), std::string::npos)
            << e.what();
    }
    // The error comes before any request and before any progress report.
    EXPECT_TRUE(server_->request("no-folder").is_null());
    EXPECT_TRUE(progress.empty());
}

TEST_F(DownloadUpdates, ReplyIsInstalledAndEveryChunkReported)
{
    // 70000 bytes span several receive chunks, so more than one updating report arrives.
    const json body = archive_body({entry("one.bin", 70000, 1), entry("two.bin", 3, 2)});
    EXPECT_TRUE(run("install", {{"body", body}}));
    EXPECT_EQ(file_bytes(folder / "one.bin"), test_pattern(70000, 1));
    EXPECT_EQ(file_bytes(folder / "two.bin"), test_pattern(3, 2));
    const auto reports = updating_reports();
    ASSERT_FALSE(reports.empty());
    // With a Content-Length every report's total is the body's length, and the last report's
    // current reaches it.
    const std::uint64_t length = test_support::make_reply_body(body).size();
    EXPECT_EQ(reports.back().current, length);
    for (const auto& report : reports) {
        EXPECT_EQ(report.total, length);
    }
    // A successful update logs nothing.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DownloadUpdates, ReplyWithoutContentLengthReportsAnUnknownTotal)
{
    EXPECT_TRUE(run("no-length", {{"body", archive_body({entry("a.bin", 20000, 1)})}, {"content_length", false}}));
    EXPECT_EQ(file_bytes(folder / "a.bin"), test_pattern(20000, 1));
    const auto reports = updating_reports();
    ASSERT_FALSE(reports.empty());
    for (const auto& report : reports) {
        // Without a Content-Length the total is all bits set, the unknown size.
        EXPECT_EQ(report.total, ~std::uint64_t{0});
    }
}

struct status_case : test_support::named_case {
    int status;
    bool with_body;
    bool result;
    // Also the full expected line, level prefix included.
    std::string log_line; // empty: nothing logged
};

class DownloadUpdatesStatus : public DownloadUpdates, public testing::WithParamInterface<status_case> {};

// Exercises the status threshold of 400: below it the body is read as the archive, at or above it
// the call fails before any byte is read.
TEST_P(DownloadUpdatesStatus, DecidesWhetherTheReplyIsRead)
{
    const auto& c = GetParam();
    json spec{{"status", c.status}};
    if (c.with_body) {
        spec["body"] = archive_body({entry("a.bin", 100, 1)});
    }
    // The 302 reply points to another scenario; that scenario's archive must never be fetched, and
    // the 302's own body installs a.bin.
    if (c.status == 302) {
        spec["headers"] = {{"Location", server_->base_url("elsewhere") + "/v2/update"}};
        server_->set_scenario("elsewhere", {{"body", archive_body({entry("b.bin", 1, 1)})}});
    }
    EXPECT_EQ(run(c.name, spec), c.result);
    if (c.result) {
        EXPECT_EQ(file_bytes(folder / "a.bin"), test_pattern(100, 1));
    } else {
        // A failed update leaves the fresh folder empty.
        EXPECT_TRUE(listing(folder).empty());
    }
    if (c.status >= 400) {
        EXPECT_TRUE(updating_reports().empty()) << "no byte of an error reply reaches the reader";
    }
    // Checked for every case: the redirect target's scenario never gets a request.
    EXPECT_TRUE(server_->request("elsewhere").is_null()) << "a redirect is not followed";
    EXPECT_EQ(log.lines(), c.log_line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log_line});
}

// 404 and 500 fail on the status whether or not a body came; 204 has no body and so fails at the
// archive's end; 302 and 399 are below 400 and install their body.
INSTANTIATE_TEST_SUITE_P(
    , DownloadUpdatesStatus,
    testing::Values(status_case{"not_found_with_body", 404, true, false, "error: Failed to download updates: HTTP 404"},
                    status_case{"server_error_without_body", 500, false, false,
                                "error: Failed to download updates: HTTP 500"},
                    status_case{"redirect_with_archive", 302, true, true, ""},
                    status_case{"no_content", 204, false, false,
                                "error: Failed to download updates: the reply ended before the end of the archive"},
                    status_case{"status_399", 399, true, true, ""}),
    test_support::case_name());

TEST_F(DownloadUpdates, ConnectionCutInTheMiddleCommitsNothingNotEvenTheHooksWork)
{
    // The first entry has an install hook that writes the uninstall key; the cut at 100000 bytes
    // falls inside big.bin.
    const json body = archive_body({entry("tarvendo-launcher.exe", 3000, 1), entry("big.bin", 200000, 2)});
    EXPECT_FALSE(run("cut", {{"body", body}, {"cut_after", 100000}}));
    EXPECT_TRUE(listing(folder).empty());
    HKEY key = nullptr;
    // The hook's key is absent: a cut transfer commits neither files nor hook work.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, uninstall_key_path, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // A cut reply with a Content-Length is libcurl's CURLE_PARTIAL_FILE, logged with libcurl's
    // text.
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("error: Failed to download updates: ") +
                                                    curl_easy_strerror(CURLE_PARTIAL_FILE)});
}

// A reply that libcurl takes as complete but whose archive has no end: it
// stopped early, and every entry after the cut is lost.
struct early_end_case : test_support::named_case {
    // How the server delivers the body: chunked, without a length header, or with one.
    const char* delivery; // "chunked", "no_length" or "length"
    // Bytes sent before the server stops; -1 sends the whole body.
    std::int64_t cut_after; // -1: the whole body
    // False sends no body at all.
    bool with_body;
};

class DownloadUpdatesEarlyEnd : public DownloadUpdates, public testing::WithParamInterface<early_end_case> {};

TEST_P(DownloadUpdatesEarlyEnd, CommitsNothingAndSaysTheArchiveHadNoEnd)
{
    const auto& c = GetParam();
    // Already installed: a whole first entry in the cut reply must not replace it.
    test_support::write_bytes(folder / "whole.bin", "installed");
    json spec = json::object();
    if (c.with_body) {
        spec["body"] = archive_body({entry("whole.bin", 1000, 1), entry("next.bin", 50000, 2)});
    }
    if (c.cut_after >= 0) {
        spec["cut_after"] = c.cut_after;
    }
    // Chunked delivery and a missing length both let libcurl end with success at the cut, so only
    // the archive's end check catches it.
    if (std::string(c.delivery) == "chunked") {
        spec["chunked"] = true;
    } else if (std::string(c.delivery) == "no_length") {
        spec["content_length"] = false;
    }
    EXPECT_FALSE(run(c.name, spec));
    EXPECT_EQ(listing(folder), std::vector<std::string>{"whole.bin"});
    // The reply's complete first entry for whole.bin was not committed.
    EXPECT_EQ(file_bytes(folder / "whole.bin"), "installed");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "error: Failed to download updates: the reply ended before the end of the archive"});
}

// Entry one is 512 + 1024 bytes long, entry two's header follows.
INSTANTIATE_TEST_SUITE_P(
    , DownloadUpdatesEarlyEnd,
    testing::Values(early_end_case{"ChunkedEndingAfterAWholeEntry", "chunked", 1536, true},
                    early_end_case{"ChunkedEndingInsideTheNextHeader", "chunked", 1536 + 100, true},
                    early_end_case{"ChunkedEndingInsideAnEntry", "chunked", 1536 + 512 + 20000, true},
                    early_end_case{"ChunkedEmpty", "chunked", -1, false},
                    early_end_case{"WithoutLengthEndingInsideAnEntry", "no_length", 1536 + 512 + 20000, true},
                    early_end_case{"WithoutLengthEndingAfterAWholeEntry", "no_length", 1536, true},
                    early_end_case{"EmptyWithLength", "length", -1, false}),
    test_support::case_name());

TEST_F(DownloadUpdates, ChunkedReplyWithTheArchivesEndIsInstalled)
{
    // Chunked with the archive's end included, so the end check passes and both files install.
    const json body = archive_body({entry("one.bin", 30000, 1), entry("two.bin", 1, 2)});
    EXPECT_TRUE(run("chunked-whole", {{"body", body}, {"chunked", true}}));
    EXPECT_EQ(file_bytes(folder / "one.bin"), test_pattern(30000, 1));
    EXPECT_EQ(file_bytes(folder / "two.bin"), test_pattern(1, 2));
    EXPECT_TRUE(log.lines().empty());
}

// A read-only installed file is passed over, as the system's CREATE_ALWAYS
// refuses it, also where the host grants every write (root under Wine): the
// rest installs, and a reply of that file alone is no change.
TEST_F(DownloadUpdates, ReadOnlyInstalledFileIsPassedOverAndTheRestInstalls)
{
    // Made read-only before the update; the system refuses to open it for CREATE_ALWAYS.
    const fs::path kept = folder / "kept.bin";
    test_support::write_bytes(kept, "installed");
    ASSERT_TRUE(SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(
        run("read-only-and-more", {{"body", archive_body({entry("kept.bin", 100, 1), entry("added.bin", 100, 2)})}}));
    EXPECT_EQ(file_bytes(kept), "installed");
    EXPECT_EQ(file_bytes(folder / "added.bin"), test_pattern(100, 2));

    // A reply whose only entry is the read-only file writes nothing, so the result is false, and
    // nothing is logged since no error occurred.
    EXPECT_FALSE(run("read-only-alone", {{"body", archive_body({entry("kept.bin", 100, 3)})}}));
    EXPECT_EQ(file_bytes(kept), "installed");
    // The read-only attribute itself is left in place.
    EXPECT_NE(GetFileAttributesW(kept.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"added.bin", "kept.bin"}));
    EXPECT_TRUE(log.lines().empty());
}

// Installation folders past MAX_PATH: their checksums are sent and the reply
// installs. The shell reads the folder's setting into MAX_PATH characters, so
// 268 (a setting of 259 and the product's folder) is as deep as it goes.
class DownloadUpdatesDeepFolder : public DownloadUpdates, public testing::WithParamInterface<std::size_t> {
protected:
    void SetUp() override
    {
        // The product's folder name plus one separator; the shell folder is made that much shorter
        // so that the installation folder's full length equals the parameter, e.g. 268 gives a
        // shell folder of 268 minus that part.
        const std::size_t product_part = fs::path(product_folder_name).native().size() + 1;
        // Redirects the current user's Local AppData before the base SetUp creates the
        // installation folder, which the length check then verifies.
        redirected_.emplace(L"Local AppData", test_support::folder_of_length(temp_.path(), GetParam() - product_part));
        DownloadUpdates::SetUp();
    }

    test_support::temp_folder temp_;
    std::optional<test_support::redirected_shell_folder> redirected_;
};

TEST_P(DownloadUpdatesDeepFolder, ChecksumsAreSentAndTheReplyInstalls)
{
    // The installation path has exactly the parameter's length.
    ASSERT_EQ(folder.native().size(), GetParam()) << folder.string();
    test_support::write_bytes(folder / "a.bin", "123456789");
    fs::create_directories(folder / "runtime");
    EXPECT_TRUE(run("deep", {{"body", archive_body({entry("a.bin", 5000, 1), entry("b.bin", 70000, 2)})}}));
    const json request = server_->request("deep");
    ASSERT_TRUE(request.is_object());
    // Only a.bin's checksum; the sub-folder adds none.
    EXPECT_EQ(json::parse(request["body"].get<std::string>())["f"], json::array({0xE3069283u}));
    EXPECT_EQ(file_bytes(folder / "a.bin"), test_pattern(5000, 1));
    EXPECT_EQ(file_bytes(folder / "b.bin"), test_pattern(70000, 2));
    ASSERT_FALSE(progress.empty());
    // The first report counts a.bin and the sub-folder: 0 of 2.
    EXPECT_EQ(progress.front(), (progress_report{verifying, 0, 2}));
    EXPECT_TRUE(log.lines().empty());
}

// 262 is just past MAX_PATH; 268 is the deepest the shell setting allows.
INSTANTIATE_TEST_SUITE_P(, DownloadUpdatesDeepFolder, testing::Values(262u, 268u),
                         [](const auto& info) { return "Path" + std::to_string(info.param); });

// Read as octal, a base-256 size is 0 and its data would pass for entries.
TEST_F(DownloadUpdates, Base256SizeEndsTheUpdateAndTheArchiveInItsDataIsNotInstalled)
{
    // A whole inner archive with one entry, built on its own to learn its encoded size.
    const json inner = {{"archive", {{"entries", json::array({entry("smuggled.bin", 10, 1)})}}}};
    const std::size_t inner_size = test_support::make_reply_body(json::array({inner})).size();
    // The size field of 12 bytes as 24 hex digits: 0x80 in the first byte marks tar's base-256
    // form, and the inner archive's size fills the rest.
    const std::string size_hex = fmt::format("80{:022x}", inner_size);
    const json spec{{"body", json::array({{{"raw_header", {{"name", "carrier.bin"}, {"size_hex", size_hex}}}},
                                          inner,
                                          {{"archive", {{"entries", json::array({entry("after.bin", 10, 2)})}}}}})}};
    server_->set_scenario("base-256", spec);
    // The update throws std::runtime_error instead of returning false.
    EXPECT_THROW(run_against(server_settings{server_->base_url("base-256"), {}, false}), std::runtime_error);
    // Neither the carrier, the inner archive's entry nor the entry after it is installed.
    EXPECT_TRUE(listing(folder).empty());
}

// A run that ends in the middle of its commit: "kept.bin" and "added.bin"
// are staged anew in the installation folder, and the process ends at the
// commit point given.
TARVENDO_TEST_CHILD(commit_ends_midway_child)
{
    // The argument is "folder|point".
    const auto values = test_support::split_child_argument(child_argument);
    const fs::path folder = values.at(0);
    // Stages in the installation folder's own staging area, the one that the updater's recovery
    // will look at.
    auto backend = std::make_unique<staged_transaction>(folder / staging_folder_name);
    // The reference is taken before the move so the testing hook stays reachable.
    staged_transaction& staged = *backend;
    transaction t(std::move(backend));
    if (!test_support::write_handle(t.create_file_for_writing(folder / "kept.bin"), "new kept") ||
        !test_support::write_handle(t.create_file_for_writing(folder / "added.bin"), "added")) {
        // Exit code 2 tells a failed staging apart from a failed commit (1) and from the commit
        // point's own code.
        return 2;
    }
    // The child ends at this point of its commit with staged_transaction::commit_point_exit_code,
    // which the caller requires.
    staged.end_process_at_commit_point_for_testing(static_cast<unsigned>(std::stoul(values.at(1))));
    return t.commit() ? 0 : 1;
}

void end_a_commit_midway(const fs::path& folder, unsigned point)
{
    // The old kept.bin is written first, so the test can see whether the commit's new version
    // reached it.
    test_support::write_bytes(folder / "kept.bin", "old kept");
    ASSERT_EQ(start_child(L"commit_ends_midway_child", fmt::format(L"{}|{}", folder.native(), point)).wait(),
              staged_transaction::commit_point_exit_code);
}

std::vector<std::uint32_t> sorted_checksums(const json& request)
{
    // Sorted, so the comparison does not depend on the order the checksums were sent in.
    std::vector<std::uint32_t> sums = json::parse(request["body"].get<std::string>())["f"];
    std::sort(sums.begin(), sums.end());
    return sums;
}

// Ended with "added.bin" in place and "kept.bin" still old: the request's
// checksums are those of the finished commit.
TEST_F(DownloadUpdates, ACommitThatAnEarlierRunLeftIsFinishedBeforeTheChecksums)
{
    // Point 4 leaves added.bin in place and kept.bin still old, as the two checks below require.
    end_a_commit_midway(folder, 4);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(file_bytes(folder / "kept.bin"), "old kept");
    ASSERT_EQ(file_bytes(folder / "added.bin"), "added");

    // Returns true because other.bin was written; recovery alone does not count as an update.
    EXPECT_TRUE(run("finished-first", {{"body", archive_body({entry("other.bin", 10, 1)})}}));
    EXPECT_EQ(file_bytes(folder / "kept.bin"), "new kept");
    EXPECT_EQ(file_bytes(folder / "added.bin"), "added");
    std::vector<char> buffer;
    buffer.reserve(4096);
    // The checksums of the finished commit's files; other.bin came after the request and is not
    // among them.
    std::vector<std::uint32_t> expected{crc32c_file(folder / "kept.bin", buffer),
                                        crc32c_file(folder / "added.bin", buffer)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_checksums(server_->request("finished-first")), expected);
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"added.bin", "kept.bin", "other.bin"}));
    // After recovery and the new commit, the staging area is empty.
    EXPECT_TRUE(test_support::nothing_staged_in(folder / staging_folder_name));
    // What the recovery did, with its count of files.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 returns 0 only when the line starts with the text.
    EXPECT_EQ(lines[0].rfind("warning: Finished an interrupted commit from ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(": 2 files"), std::string::npos) << lines[0];
}

// Its staged file gone: no request goes out, nothing is guessed, and the
// record stays for a later start.
TEST_F(DownloadUpdates, ACommitThatCannotBeFinishedNowIsAFatalError)
{
    // Point 1 leaves both files staged and nothing moved.
    end_a_commit_midway(folder, 1);
    if (HasFatalFailure()) {
        return;
    }
    const auto staged = test_support::staged_files_in(folder / staging_folder_name);
    ASSERT_EQ(staged.size(), 2u);
    // With one staged file removed, the record cannot be finished.
    test_support::remove_file_on_host(staged.front());

    server_->set_scenario("not-finished", json::object());
    // Unfinishable recovery throws ResultException before any request, and kept.bin stays old.
    EXPECT_THROW(run_against(server_settings{server_->base_url("not-finished"), {}, false}), ResultException);
    EXPECT_TRUE(server_->request("not-finished").is_null());
    EXPECT_EQ(file_bytes(folder / "kept.bin"), "old kept");
    // The record stays for a later start; the test removes it itself so that TearDown's staging
    // check passes.
    EXPECT_FALSE(test_support::nothing_staged_in(folder / staging_folder_name));
    remove_tree(folder / staging_folder_name);
}

TEST_F(DownloadUpdates, FailedCommitInstallsNothing)
{
    test_support::write_bytes(folder / "locked.bin", "old");
    const json body = archive_body({entry("a.bin", 10, 1), entry("locked.bin", 10, 2)});
    // The body's length marks the report at which the whole reply has arrived.
    const std::uint64_t length = test_support::make_reply_body(body).size();
    unique_hfile holder;
    // Once the whole reply is in, the target is taken without sharing, so
    // putting the new file in place fails.
    const bool result = run("commit-fails", {{"body", body}}, 0, {}, [&](const progress_report& report) {
        if (report.status == updating && report.current == length) {
            // Opened with no sharing once the last byte is reported, so the commit's move of the
            // new file into place fails.
            holder.reset(CreateFileW((folder / "locked.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        }
    });
    // Without the lock having been taken the test would prove nothing.
    ASSERT_TRUE(holder) << GetLastError();
    // Released before the folder is checked, so the checks can read the file.
    holder.reset();
    EXPECT_FALSE(result);
    // a.bin, which nothing blocked, is not installed either: the commit is all or nothing.
    EXPECT_EQ(listing(folder), std::vector<std::string>{"locked.bin"});
    EXPECT_EQ(file_bytes(folder / "locked.bin"), "old");
    // The failure, then the file that refused the commit on a line of its own.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("error: Failed to download updates: the commit failed: ", 0), 0u) << lines[0];
    const std::string refused = "error: The commit was refused by " + (folder / "locked.bin").string() + ": ";
    // The second line names the refusing file with its full path.
    EXPECT_EQ(lines[1].rfind(refused, 0), 0u) << lines[1];
}

// A write cut short by a full disk says so, with the system's own code, and
// not as a fault of the write. A small file system of the host's, mounted
// over the installation folder, runs full in the middle of a staged file.
TEST_F(DownloadUpdates, AFullDiskWhileStagingSaysTheDiskIsFull)
{
    const std::string host = test_support::unix_path(folder);
    // A 256 KiB tmpfs over the folder; it needs the host to allow the mount.
    ASSERT_EQ(test_support::run_host_program("/bin/mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", host}), 0)
        << "a small file system could not be mounted over " << host;
    // Unmounts lazily in a destructor, so the mount goes also when an assertion returns early.
    struct unmount_at_end {
        std::string path;
        ~unmount_at_end() { test_support::run_host_program("/bin/umount", {"-l", path}); }
    } unmount{host};
    std::error_code error;
    try {
        // The 1 MiB entry cannot fit in 256 KiB; the filesystem_error leaves the call instead of a
        // false return.
        run("disk-full", {{"body", archive_body({entry("small.bin", 1000, 1), entry("large.bin", 1 << 20, 2)})}});
        ADD_FAILURE() << "a full disk went unnoticed";
    } catch (const fs::filesystem_error& e) {
        error = e.code();
        // The exception's text carries the message of its own code.
        EXPECT_NE(std::string(e.what()).find(error.message()), std::string::npos) << e.what();
    }
    // The code is the system's ERROR_DISK_FULL.
    EXPECT_EQ(error.value(), ERROR_DISK_FULL) << error.message();
    // The folder is as empty as before the update.
    EXPECT_EQ(listing(folder), std::vector<std::string>{});
}

// How an entry names an installed file: as written, by the short name of its
// last component, or by the short name of every component below the folder.
enum class spelling { written, short_name, short_path };

struct alias_entry {
    const char* path;
    // How the entry's name spells the installed file.
    spelling form;
    // Seeds the entry's bytes and, as 100 + seed, its size, so each entry of a case is told apart.
    int seed;
};

struct alias_case : test_support::named_case {
    const char* installed; // relative, with its sub-folder if any
    std::vector<alias_entry> entries;
    // Relative to the installation folder.
    const char* lands_at; // where the last entry's bytes end up
    // The installation folder's listing after the update; a sub-folder ends in "/".
    std::vector<std::string> listing;
    bool hook_runs; // the updater's: only for its exact name
};

class DownloadUpdatesAlias : public DownloadUpdates, public testing::WithParamInterface<alias_case> {
protected:
    // The updater's hook uses the apartment that start-up enters for the process.
    void SetUp() override
    {
        // A multithreaded apartment for the test's thread, paired with CoUninitialize after the
        // base TearDown.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        DownloadUpdates::SetUp();
    }
    void TearDown() override
    {
        DownloadUpdates::TearDown();
        CoUninitialize();
    }
};

// Short names are read from the installed file, so they exist only after it is written: for
// "sub-folder/installed-file.bin", short_name keeps "sub-folder" and shortens the file's name,
// while short_path shortens each component in turn.
std::string entry_name(const fs::path& folder, const alias_entry& e)
{
    const fs::path written(e.path);
    if (e.form == spelling::written) {
        return written.generic_string();
    }
    if (e.form == spelling::short_name) {
        return (written.parent_path() / test_support::short_name_of(folder / written)).generic_string();
    }
    fs::path name;
    fs::path place = folder;
    for (const auto& part : written) {
        place /= part;
        name /= test_support::short_name_of(place);
    }
    return name.generic_string();
}

// A name that reaches an installed file by another spelling replaces that
// file under its own name, the last entry of its spellings winning; the
// updater's hook keeps to the name as written.
TEST_P(DownloadUpdatesAlias, ReplacesTheInstalledFileUnderItsOwnName)
{
    const auto& c = GetParam();
    const fs::path installed = folder / c.installed;
    fs::create_directories(installed.parent_path());
    test_support::write_bytes(installed, "installed");
    std::vector<json> entries;
    for (const auto& e : c.entries) {
        const std::string name = entry_name(folder, e);
        // A spelling equal to the written one would test nothing, so a missing short name fails
        // the case.
        if (e.form != spelling::written) {
            ASSERT_NE(name, fs::path(e.path).generic_string()) << "no short name for " << e.path;
        }
        entries.push_back(entry(name, 100 + static_cast<std::size_t>(e.seed), e.seed));
    }
    EXPECT_TRUE(run(c.name, {{"body", archive_body(entries)}}));
    const int last = c.entries.back().seed;
    // The bytes at lands_at are the last entry's, so the last spelling wins.
    EXPECT_EQ(file_bytes(folder / c.lands_at), test_pattern(100 + static_cast<std::size_t>(last), last));
    EXPECT_EQ(listing(folder), c.listing);
    // The sub-folder holds only the one file: no second file appeared under the alias.
    if (installed.parent_path() != folder) {
        EXPECT_EQ(listing(installed.parent_path()), std::vector<std::string>{installed.filename().string()});
    }
    // The shortcut exists exactly when the install hook ran.
    EXPECT_EQ(fs::exists(*get_shortcut_path()), c.hook_runs);
    EXPECT_TRUE(log.lines().empty());
}

constexpr auto written = spelling::written;
constexpr auto short_name = spelling::short_name;
constexpr auto short_path = spelling::short_path;

// Only the updater's name as written runs its hook; short names and other letter case replace the
// file without it, and "NOSUCH~1.BIN", which reaches no file, is created under that name.
INSTANTIATE_TEST_SUITE_P(
    , DownloadUpdatesAlias,
    testing::Values(
        alias_case{"ShortNameOfAFile", "installed-file.bin", {{"installed-file.bin", short_name, 1}},
                   "installed-file.bin", {"installed-file.bin"}, false},
        alias_case{"ShortNameOfTheUpdater", "tarvendo-updater.exe", {{"tarvendo-updater.exe", short_name, 1}},
                   "tarvendo-updater.exe", {"tarvendo-updater.exe"}, false},
        alias_case{"OtherLetterCaseOfTheUpdater", "tarvendo-updater.exe", {{"TARVENDO-UPDATER.EXE", written, 1}},
                   "tarvendo-updater.exe", {"tarvendo-updater.exe"}, false},
        alias_case{"ShortNameOfAFileInASubFolder", "sub-folder/installed-file.bin",
                   {{"sub-folder/installed-file.bin", short_name, 1}}, "sub-folder/installed-file.bin",
                   {"sub-folder/"}, false},
        alias_case{"ShortNamesOfTheSubFolderAndTheFile", "sub-folder/installed-file.bin",
                   {{"sub-folder/installed-file.bin", short_path, 1}}, "sub-folder/installed-file.bin",
                   {"sub-folder/"}, false},
        alias_case{"LongThenShortNameOfTheUpdaterInOneReply", "tarvendo-updater.exe",
                   {{"tarvendo-updater.exe", written, 1}, {"tarvendo-updater.exe", short_name, 2}},
                   "tarvendo-updater.exe", {"tarvendo-updater.exe"}, true},
        alias_case{"ShortThenLongNameOfAFileInOneReply", "installed-file.bin",
                   {{"installed-file.bin", short_name, 1}, {"installed-file.bin", written, 2}},
                   "installed-file.bin", {"installed-file.bin"}, false},
        alias_case{"ANameThatReachesNoFileIsCreatedAsWritten", "installed-file.bin",
                   {{"NOSUCH~1.BIN", written, 1}}, "NOSUCH~1.BIN", {"NOSUCH~1.BIN", "installed-file.bin"}, false}),
    test_support::case_name());

// The staging area's own failure at one entry (here a file where it makes
// its second folder, at the 257th file): nothing of the reply is installed,
// the update says so in one line and returns false.
TEST_F(DownloadUpdates, FailureOfTheStagingItselfAtOneEntryInstallsNothing)
{
    // Already installed; the failed update must leave it as it was.
    test_support::write_bytes(folder / "installed.bin", "installed");
    std::vector<json> entries{entry("installed.bin", 10, 1)};
    for (int i = 0; i < 300; ++i) {
        entries.push_back(entry(fmt::format("file-{}.bin", i), 10, i));
    }
    bool planted = false;
    // At the first updating report, a file named "1" is written into each area under
    // ".transactions" before the staging needs that name.
    const bool result = run("staging-fails", {{"body", archive_body(entries)}}, 0, {}, [&](const progress_report& report) {
        if (planted || report.status != updating) {
            return;
        }
        for (const auto& area : fs::directory_iterator(folder / L".transactions")) {
            test_support::write_bytes(area.path() / "1", "in the way");
            planted = true;
        }
    });
    // The hook found a staging area to plant the file in.
    EXPECT_TRUE(planted);
    EXPECT_FALSE(result);
    EXPECT_EQ(listing(folder), std::vector<std::string>{"installed.bin"});
    EXPECT_EQ(file_bytes(folder / "installed.bin"), "installed");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("error: Failed to download updates: the transaction failed: ", 0), 0u) << lines[0];
    // The log line ends with the system code in parentheses, here ERROR_ALREADY_EXISTS.
    EXPECT_NE(lines[0].find(fmt::format("({})", ERROR_ALREADY_EXISTS)), std::string::npos) << lines[0];
}

// Run by testing/open_file_limit.sh, which starts the wineserver and this
// program under `ulimit -n` and names the limit in TARVENDO_OPEN_FILE_LIMIT;
// elsewhere the host's limit is far above what the tests reach.
class OpenFileLimit : public DownloadUpdates {
protected:
    void SetUp() override
    {
        const char* limit = std::getenv("TARVENDO_OPEN_FILE_LIMIT");
        if (limit == nullptr) {
            // Skipped unless the environment names the limit.
            GTEST_SKIP() << "runs under testing/open_file_limit.sh only";
        }
        // The host's own view of this process: Wine shows /proc as Z:\proc.
        std::ifstream limits("Z:\\proc\\self\\limits");
        std::string line;
        std::uint64_t soft = 0;
        while (std::getline(limits, line)) {
            if (line.rfind("Max open files", 0) == 0) {
                // Skips the 14 characters of "Max open files" and reads the first number, the soft
                // limit.
                std::istringstream(line.substr(14)) >> soft;
            }
        }
        ASSERT_NE(soft, 0u) << "no open-file limit in /proc/self/limits";
        // The soft limit must not exceed the one the script named.
        ASSERT_LE(soft, std::stoull(limit));
        DownloadUpdates::SetUp();
    }
};

// More entries than the limit allows open files, a fifth of them replacing
// installed files: every one installs.
TEST_F(OpenFileLimit, ManyMoreEntriesThanOpenFilesInstallWhole)
{
    constexpr int files = 4000;
    std::vector<json> entries;
    for (int i = 0; i < files; ++i) {
        const std::string name = fmt::format("file-{}.bin", i);
        // Every fifth file, 800 in all, is installed first, so the reply both replaces and adds.
        if (i % 5 == 0) {
            test_support::write_bytes(folder / name, "installed");
        }
        entries.push_back(entry(name, 100, i));
    }
    EXPECT_TRUE(run("many", {{"body", archive_body(entries)}}));
    const auto names = listing(folder);
    // Exactly 4000 names, so nothing extra is left in the folder.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) {
        ASSERT_EQ(file_bytes(folder / fmt::format("file-{}.bin", i)), test_pattern(100, i)) << i;
    }
    EXPECT_TRUE(log.lines().empty());
}

// The handles run out in the middle of the reply: the update fails whole,
// in one line, and the next one installs and clears what the failed one
// could not.
TEST_F(OpenFileLimit, HandlesRunningOutInTheMiddleInstallNothing)
{
    std::vector<json> entries;
    for (int i = 0; i < 200; ++i) {
        // 200 entries of 20000 bytes keep the reply flowing after the first report, so the handles
        // run out during staging.
        entries.push_back(entry(fmt::format("file-{}.bin", i), 20000, i));
    }
    const json body = archive_body(entries);
    test_support::write_bytes(folder / "held.bin", "held");
    std::vector<unique_hfile> held;
    const bool result = run("exhausted", {{"body", body}}, 0, {}, [&](const progress_report& report) {
        // Only the first updating report takes the handles; afterwards held is not empty.
        if (report.status != updating || !held.empty()) {
            return;
        }
        // Opens held.bin until the system refuses with ERROR_TOO_MANY_OPEN_FILES, leaving the
        // update no handle.
        for (;;) {
            unique_hfile file(CreateFileW((folder / "held.bin").c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
            if (!file) {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));
                break;
            }
            held.push_back(std::move(file));
        }
    });
    const std::size_t taken = held.size();
    // All handles are closed before the checks and the second update.
    held.clear();
    EXPECT_GT(taken, 0u);
    EXPECT_FALSE(result);
    EXPECT_EQ(listing(folder), std::vector<std::string>{"held.bin"});
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("error: Failed to download updates: the transaction failed: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(fmt::format("({})", ERROR_TOO_MANY_OPEN_FILES)), std::string::npos) << lines[0];

    EXPECT_TRUE(run("after", {{"body", body}}));
    // The second update installs all 200 entries beside held.bin.
    EXPECT_EQ(listing(folder).size(), entries.size() + 1);
    // The single line is still the first update's: the second logged nothing.
    EXPECT_EQ(log.lines().size(), 1u) << "the second update logged";
    // The failed update's leftovers in ".transactions" are gone after the second one.
    EXPECT_TRUE(!fs::exists(folder / L".transactions") || fs::is_empty(folder / L".transactions"));
}

TEST_F(DownloadUpdates, ReaderErrorLeavesTheCallThroughTheTransferUnchanged)
{
    // A whole file first: it must be discarded with the rest.
    const json spec{{"body", json::array({{{"header", {{"name", "a.bin"}, {"size", 10}}}},
                                          {{"pattern", 10}, {"seed", 1}},
                                          {{"zeros", 502}},
                                          {{"header", {{"name", "huge.bin"}, {"size", 1ull << 31}}}},
                                          {{"zeros", 4096}}})}};
    server_->set_scenario("reader-error", spec);
    // The reader's runtime_error is neither a curl_exception nor a transaction_failure, so it
    // leaves the call unlogged.
    EXPECT_THROW(run_against(server_settings{server_->base_url("reader-error"), {}, false}), std::runtime_error);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    // a.bin was complete yet is not installed.
    EXPECT_TRUE(listing(folder).empty());
}

TEST_F(DownloadUpdates, ServerThatNeverAnswersEndsAsAFailedTransfer)
{
    const auto start = std::chrono::steady_clock::now();
    // The server stays silent for 300 s, far longer than the low-speed rule's minute.
    EXPECT_FALSE(run("stall", {{"stall", true}, {"stall_seconds", 300}}));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "a silent server ended the update after " << seconds << " s\n";
    // The low-speed rule ended it: a minute below one byte per second.
    EXPECT_GE(seconds, 55.0);
    // The bounds leave room around the 60 s rule and stay well below the server's 300 s.
    EXPECT_LT(seconds, 180.0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("error: Failed to download updates: ") +
                                                    curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)});
}

TEST_F(DownloadUpdates, ThrottleOnBitZeroCapsTheReplyAt100000BytesPerSecond)
{
    constexpr std::size_t size = 400000;
    const json spec{{"body", archive_body({entry("big.bin", size, 1)})}};
    // Runs one update with the given throttle and returns its seconds.
    const auto timed = [&](int throttle) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(run(fmt::format("throttle-{}", throttle), spec, throttle));
        EXPECT_EQ(file_bytes(folder / "big.bin"), test_pattern(size, 1));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double capped = timed(1);
    // 2 sets only bit 1, so it must not throttle.
    const double free = timed(2);
    std::cout << "400 kB: " << capped << " s with throttle 1, " << free << " s with throttle 2\n";
    // libcurl lets about one second's worth through before it first holds
    // back, so the cap shows over the rest: 3 s for 300 kB, less a margin.
    EXPECT_GE(capped, 2.7);
    EXPECT_LT(free, capped / 2) << "only bit 0 throttles";
}

// The same server behind TLS, with a test certificate authority trusted only
// in this Wine prefix's current-user root store.
class DownloadUpdatesTls : public DownloadUpdates {
protected:
    static void SetUpTestSuite()
    {
        DownloadUpdates::SetUpTestSuite();
        certificates_ = std::make_unique<test_support::temp_folder>();
        const auto made = test_support::make_test_certificates(certificates_->path(), {"127.0.0.1"});
        // The test authority becomes trusted for the current user, so the trusted server's chain
        // verifies through the system store.
        test_support::trust_test_authority(made);
        trusted_ = std::make_unique<test_support::update_test_server>(made.trusted);
        untrusted_ = std::make_unique<test_support::update_test_server>(made.untrusted);
    }
    static void TearDownTestSuite()
    {
        // The servers stop before their certificates' folder is removed.
        trusted_.reset();
        untrusted_.reset();
        certificates_.reset();
        DownloadUpdates::TearDownTestSuite();
    }

    static std::unique_ptr<test_support::temp_folder> certificates_;
    static std::unique_ptr<test_support::update_test_server> trusted_;
    static std::unique_ptr<test_support::update_test_server> untrusted_;
};

std::unique_ptr<test_support::temp_folder> DownloadUpdatesTls::certificates_;
std::unique_ptr<test_support::update_test_server> DownloadUpdatesTls::trusted_;
std::unique_ptr<test_support::update_test_server> DownloadUpdatesTls::untrusted_;

TEST_F(DownloadUpdatesTls, TrustedServerIsVerifiedAgainstTheSystemStore)
{
    trusted_->set_scenario("tls", {{"body", archive_body({entry("a.bin", 5000, 1)})}});
    // use_tls true turns on host and peer verification against the system's certificate
    // authorities.
    EXPECT_TRUE(run_against(server_settings{trusted_->base_url("tls"), {}, true}));
    EXPECT_EQ(file_bytes(folder / "a.bin"), test_pattern(5000, 1));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DownloadUpdatesTls, UntrustedCertificateFailsTheTransfer)
{
    untrusted_->set_scenario("tls", {{"body", archive_body({entry("a.bin", 5000, 1)})}});
    EXPECT_FALSE(run_against(server_settings{untrusted_->base_url("tls"), {}, true}));
    EXPECT_TRUE(listing(folder).empty());
    // The untrusted certificate fails the transfer as CURLE_PEER_FAILED_VERIFICATION, and nothing
    // is installed.
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("error: Failed to download updates: ") +
                                                    curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)});
}

} // namespace
} // namespace quen::um::executables::updater
