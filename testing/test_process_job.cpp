#include "testing/test_process_job.hpp"

#include "platform/raise.hpp"

#include <windows.h>

namespace quen::um::executables::updater::test_support {

test_process_job::test_process_job()
{
    BOOL in_job = FALSE;
    check_last_error(0x88d6be8148621780, IsProcessInJob(GetCurrentProcess(), nullptr, &in_job));
    if (in_job) {
        return;
    }
    // Not inheritable: a child that holds the handle would keep the job, and
    // so itself, alive after this process.
    unique_handle job(check_last_error(0xee59ac6c79740747, CreateJobObjectW(nullptr, nullptr)));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    check_last_error(0xbe3bdb4bbb020dc5,
                     SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
    check_last_error(0xf852d6d6cdd2229f, AssignProcessToJobObject(job.get(), GetCurrentProcess()));
    job_ = std::move(job);
}

} // namespace quen::um::executables::updater::test_support
