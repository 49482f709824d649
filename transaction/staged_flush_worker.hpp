#pragma once
// Flushes staged files on a thread of its own, so that the wait for the disk
// overlaps whatever the transaction's user does next (under Wine a flush is
// an fsync of the host's file). The handles are borrowed: whoever queues a
// file keeps its handle open until wait() has returned.

#include "transaction/staged_file_stamp.hpp"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quen::um::executables::updater {

// What one flush found: the rest only once `done` is true (or wait() has
// returned); the worker no longer touches the file then.
struct staged_flush_outcome {
    std::atomic<bool> done{false};
    DWORD error = ERROR_SUCCESS;
    // The file's stamp, read before its flush began: a write that came after
    // moves it, so that the commit flushes that file again.
    std::optional<staged_file_stamp> stamp;
};

class staged_flush_worker {
public:
    // Two flushes at a time finished the 1,600 small files of the staging
    // benchmark in about half the time of one; four were no faster.
    static constexpr unsigned default_threads = 2;
    explicit staged_flush_worker(unsigned threads = default_threads) noexcept : wanted_threads_(threads) {}
    // Drops what has not started and waits for the flush that runs.
    ~staged_flush_worker();
    staged_flush_worker(const staged_flush_worker&) = delete;
    staged_flush_worker& operator=(const staged_flush_worker&) = delete;

    // Queues the file. The threads start with the first file; where none
    // can, the file is flushed now, on the caller's thread. While a flush of
    // the same handle waits unstarted, that one is given back instead.
    std::shared_ptr<const staged_flush_outcome> flush(HANDLE file);
    // Returns once every queued flush has ended.
    void wait();
    // Returns once this flush has ended; it must not have been dropped by
    // cancel().
    void wait_for(const staged_flush_outcome& outcome);
    // Drops the flushes that have not started and waits for the one that
    // runs: for a transaction that is abandoned.
    void cancel() noexcept;

private:
    struct job {
        HANDLE file;
        std::shared_ptr<staged_flush_outcome> outcome;
    };
    static void run(const job& work) noexcept;
    void serve() noexcept;

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable idle_;
    std::deque<job> jobs_;
    unsigned busy_ = 0;
    bool stopping_ = false;
    unsigned wanted_threads_;
    std::vector<std::thread> threads_;
};

} // namespace quen::um::executables::updater
