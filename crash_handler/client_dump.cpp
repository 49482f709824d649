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
    // A dump needs the module list, not the modules' symbols. Under Wine the
    // dump first loads the symbols of every module of the client unless the
    // loads are deferred (the updater's own debug information and Wine's
    // libraries), which takes most of the time a crash takes.
    SymSetOptions(SymGetOptions() | SYMOPT_DEFERRED_LOADS);
    if (!MiniDumpWriteDump(client, GetProcessId(client), file, MiniDumpNormal, &exception, nullptr, nullptr)) {
        TARVENDO_CRASH_LOG(log_error, "MiniDumpWriteDump failed: " + std::to_string(GetLastError()));
        return false;
    }
    return true;
}

} // namespace quen::um::executables::updater::crash_reporting
