#include "transaction/staged_flush_worker.hpp"

#include <system_error>

namespace quen::um::executables::updater {

staged_flush_worker::~staged_flush_worker()
{
    cancel();
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void staged_flush_worker::run(const job& work) noexcept
{
    // The stamp first: a write that lands between it and the flush is
    // flushed, and a write after the flush moves the stamp.
    work.outcome->stamp = stamp_of(work.file);
    if (!FlushFileBuffers(work.file)) {
        work.outcome->error = GetLastError();
        work.outcome->stamp.reset();
    }
    work.outcome->done.store(true, std::memory_order_release);
}

std::shared_ptr<const staged_flush_outcome> staged_flush_worker::flush(HANDLE file)
{
    job work{file, std::make_shared<staged_flush_outcome>()};
    std::shared_ptr<const staged_flush_outcome> outcome = work.outcome;
    if (threads_.empty()) {
        try {
            for (unsigned i = 0; i < wanted_threads_; ++i) {
                threads_.emplace_back([this] { serve(); });
            }
        } catch (const std::system_error&) {
            // Fewer threads serve as well, only slower.
        }
        if (threads_.empty()) {
            run(work);
            return outcome;
        }
    }
    {
        const std::lock_guard lock(mutex_);
        // A flush of the file that has not started yet takes everything
        // written until it starts, and reads the stamp then: a second one
        // behind it would only cost another fsync.
        for (const job& waiting : jobs_) {
            if (waiting.file == file) {
                return waiting.outcome;
            }
        }
        jobs_.push_back(std::move(work));
    }
    queued_.notify_one();
    return outcome;
}

void staged_flush_worker::wait()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && busy_ == 0; });
}

void staged_flush_worker::wait_for(const staged_flush_outcome& outcome)
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&outcome] { return outcome.done.load(std::memory_order_acquire); });
}

void staged_flush_worker::cancel() noexcept
{
    std::unique_lock lock(mutex_);
    jobs_.clear();
    idle_.wait(lock, [this] { return busy_ == 0; });
}

void staged_flush_worker::serve() noexcept
{
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return; // stopping
        }
        const job work = std::move(jobs_.front());
        jobs_.pop_front();
        ++busy_;
        lock.unlock();
        run(work);
        lock.lock();
        --busy_;
        // Every end, for wait_for(); wait() looks for the idle state itself.
        idle_.notify_all();
    }
}

} // namespace quen::um::executables::updater
