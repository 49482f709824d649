#pragma once
// A job for one test program and everything it starts: the processes that a
// test leaves (a stand-in still waiting, a copy of the program that a hang
// kept alive) end with the test program, however it ends, so none of them
// outlives the test and keeps its output open.

#include "platform/unique_resource.hpp"

namespace quen::um::executables::updater::test_support {

class test_process_job {
public:
    // Puts the calling process into a new job that ends its members when its
    // last handle closes, which is this process's own at its end. A process
    // that already runs in a job (one that a test program started) stays in
    // that one and holds none.
    test_process_job();
    bool holds_a_job() const noexcept { return static_cast<bool>(job_); }

private:
    unique_handle job_;
};

} // namespace quen::um::executables::updater::test_support
