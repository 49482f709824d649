#include "crash_handler/client_dump.hpp"

#include "crash_reporting/log_message.hpp"

#include <dbghelp.h>

#include <string>

namespace quen::um::executables::updater::crash_reporting {

bool write_client_dump(HANDLE client, const crash_request& request, HANDLE file)
{
    MINIDUMP_EXCEPTION_INFORMATION exception{};
    exception.ThreadId = request.thread_id;
    exception.ExceptionPointers = reinterpret_cast<PEXCEPTION_POINTERS>(request.exception_pointers);
    // The pointers lie in the client's memory, not in ours.
    exception.ClientPointers = TRUE;
    if (!MiniDumpWriteDump(client, GetProcessId(client), file, MiniDumpNormal, &exception, nullptr, nullptr)) {
        TARVENDO_CRASH_LOG(log_error, "MiniDumpWriteDump failed: " + std::to_string(GetLastError()));
        return false;
    }
    return true;
}

} // namespace quen::um::executables::updater::crash_reporting
