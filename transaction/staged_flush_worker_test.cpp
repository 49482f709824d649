#include "transaction/staged_flush_worker.hpp"

#include "platform/unique_resource.hpp"
#include "testing/temp_folder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

unique_hfile open_file(const fs::path& path, DWORD access, DWORD disposition)
{
    return unique_hfile(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool write_text(const unique_hfile& file, const std::string& text)
{
    DWORD written = 0;
    return WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size();
}

// Every queued file is flushed once wait() returns, each outcome with the
// stamp its file had; a flush that the system refuses (a handle without
// write access) keeps the refusal and no stamp, and the others still run.
TEST(StagedFlushWorker, EveryQueuedFlushHasEndedWithItsOwnOutcomeAfterTheWait)
{
    test_support::temp_folder temp;
    std::vector<unique_hfile> files;
    for (int i = 0; i < 20; ++i) {
        files.push_back(open_file(temp.path() / fmt::format("f{}", i), GENERIC_WRITE, CREATE_NEW));
        ASSERT_TRUE(files.back().is_valid()) << GetLastError();
        ASSERT_TRUE(write_text(files.back(), std::string(1000 + i, 'x')));
    }
    const unique_hfile read_only = open_file(temp.path() / "f0", GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(read_only.is_valid()) << GetLastError();

    staged_flush_worker worker;
    std::vector<std::shared_ptr<const staged_flush_outcome>> outcomes;
    for (const auto& file : files) {
        outcomes.push_back(worker.flush(file.get()));
    }
    const auto refused = worker.flush(read_only.get());
    worker.wait();

    for (std::size_t i = 0; i < files.size(); ++i) {
        ASSERT_TRUE(outcomes[i]->done) << i;
        EXPECT_EQ(outcomes[i]->error, static_cast<DWORD>(ERROR_SUCCESS)) << i;
        ASSERT_TRUE(outcomes[i]->stamp.has_value()) << i;
        EXPECT_TRUE(*outcomes[i]->stamp == *stamp_of(files[i].get())) << i;
        EXPECT_EQ(outcomes[i]->stamp->size.QuadPart, static_cast<LONGLONG>(1000 + i));
    }
    ASSERT_TRUE(refused->done);
    EXPECT_NE(refused->error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(refused->stamp.has_value());
}

// A writer that flushes its file again and again, part-way, while earlier
// flushes of it still wait or run: after the wait, the last outcome that it
// was given saw the file as it stands, whether that flush was queued anew or
// was one still waiting, taken again.
TEST(StagedFlushWorker, TheLastOutcomeGivenSawEveryWriteBeforeIt)
{
    test_support::temp_folder temp;
    for (const unsigned threads : {1U, 2U}) {
        const unique_hfile file = open_file(temp.path() / fmt::format("t{}", threads), GENERIC_WRITE, CREATE_NEW);
        ASSERT_TRUE(file.is_valid()) << GetLastError();
        staged_flush_worker worker(threads);
        std::vector<std::shared_ptr<const staged_flush_outcome>> outcomes;
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(write_text(file, std::string(1 + i % 7, 'x')));
            outcomes.push_back(worker.flush(file.get()));
        }
        worker.wait();
        for (const auto& outcome : outcomes) {
            ASSERT_TRUE(outcome->done);
            EXPECT_EQ(outcome->error, static_cast<DWORD>(ERROR_SUCCESS));
        }
        ASSERT_TRUE(outcomes.back()->stamp.has_value()) << threads;
        EXPECT_TRUE(*outcomes.back()->stamp == *stamp_of(file.get())) << threads;
    }
}

// A worker that is ended, or cancelled, with flushes still queued returns
// without running them all and without touching a handle after it returns.
TEST(StagedFlushWorker, CancelReturnsWithNoFlushRunning)
{
    test_support::temp_folder temp;
    const unique_hfile file = open_file(temp.path() / "f", GENERIC_WRITE, CREATE_NEW);
    ASSERT_TRUE(write_text(file, "data"));
    std::vector<std::shared_ptr<const staged_flush_outcome>> outcomes;
    {
        staged_flush_worker worker;
        for (int i = 0; i < 200; ++i) {
            outcomes.push_back(worker.flush(file.get()));
        }
        worker.cancel();
        const auto after = worker.flush(file.get());
        worker.wait();
        EXPECT_TRUE(after->done) << "a worker takes flushes again after a cancel";
        for (int i = 0; i < 200; ++i) {
            outcomes.push_back(worker.flush(file.get()));
        }
    }
    std::size_t done = 0;
    for (const auto& outcome : outcomes) {
        done += outcome->done ? 1 : 0;
    }
    EXPECT_LT(done, outcomes.size()) << "every queued flush ran although the worker was ended";
}

// The wait for one flush returns once that one has ended, whatever else is
// still queued; its file may be closed then.
TEST(StagedFlushWorker, TheWaitForOneFlushEndsWithThatFlush)
{
    test_support::temp_folder temp;
    staged_flush_worker worker;
    std::vector<unique_hfile> files;
    std::vector<std::shared_ptr<const staged_flush_outcome>> outcomes;
    for (int i = 0; i < 20; ++i) {
        files.push_back(open_file(temp.path() / fmt::format("f{}", i), GENERIC_WRITE, CREATE_NEW));
        ASSERT_TRUE(write_text(files.back(), std::string(100000, 'x')));
        outcomes.push_back(worker.flush(files.back().get()));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        worker.wait_for(*outcomes[i]);
        ASSERT_TRUE(outcomes[i]->done) << i;
        EXPECT_EQ(outcomes[i]->error, static_cast<DWORD>(ERROR_SUCCESS)) << i;
        files[i].reset();
    }
    worker.wait();
}

} // namespace
} // namespace quen::um::executables::updater
