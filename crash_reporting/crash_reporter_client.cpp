#include "crash_reporting/crash_reporter_client.hpp"

#include "crash_reporting/crash_request.hpp"
#include "crash_reporting/handler_command_line.hpp"
#include "crash_reporting/log_message.hpp"
#include "crash_reporting/trusted_location.hpp"

#include "platform/process_handles.hpp"
#include "platform/process_start.hpp"
#include "platform/text_encoding.hpp"
#include "platform/unique_resource.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quen::um::executables::updater::crash_reporting {
namespace {

// A handler that dies is started again, but never more often than this, so
// a handler that cannot stay up does not keep a processor busy.
constexpr ULONGLONG restart_interval_ms = 5000;
// How long a crashing process waits for its dump: long enough for a handler
// that is being (re)started to come up and write it on a loaded machine
// (under Wine a dump alone can take a minute), but bounded, so a hung handler
// does not keep a crashed program alive.
constexpr ULONGLONG dump_wait_ms = 180000;

// What the handler needs to read and dump this process.
constexpr DWORD client_process_access = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE | SYNCHRONIZE;

std::string narrow_path(const std::filesystem::path& path)
{
    return to_utf8(path.native());
}

unique_handle make_event(bool manual_reset)
{
    return unique_handle(CreateEventW(nullptr, manual_reset, FALSE, nullptr));
}

unique_handle inheritable_copy(HANDLE source, DWORD access, DWORD options)
{
    unique_handle copy;
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), copy.put(), access, TRUE, options)) {
        return {};
    }
    return copy;
}

} // namespace

struct crash_reporter_client::state {
    std::filesystem::path handler;
    handler_options options;
    bool restartable = false;

    unique_handle crash_event;
    unique_handle dump_done_event;
    unique_handle started_event;
    unique_handle stop_event;
    unique_handle first_start_known;
    std::atomic<bool> first_start_succeeded{false};
    // False once no handler can come any more, so a crash is not held up
    // waiting for one.
    std::atomic<bool> accepting_crashes{false};
    std::atomic<DWORD> handler_id{0};
    crash_request request{};
    std::thread monitor;
    LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;

    process_handles launch();
    void run();
};

namespace {

// The client that owns the exception filter; at most one per process.
std::atomic<crash_reporter_client::state*> active_client{nullptr};

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers)
{
    crash_reporter_client::state* const client = active_client.load();
    if (client == nullptr || !client->accepting_crashes.load()) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // The first crashing thread is dumped; any other waits for the end.
    static std::atomic<bool> taken{false};
    if (taken.exchange(true)) {
        Sleep(INFINITE);
    }
    client->request.thread_id = GetCurrentThreadId();
    client->request.exception_pointers = reinterpret_cast<std::uintptr_t>(pointers);
    SetEvent(client->crash_event.get());
    const ULONGLONG since = GetTickCount64();
    while (WaitForSingleObject(client->dump_done_event.get(), 100) == WAIT_TIMEOUT &&
           client->accepting_crashes.load() && GetTickCount64() - since < dump_wait_ms) {
    }
    TerminateProcess(GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

crash_reporter_client::crash_reporter_client() : state_(std::make_unique<state>()) {}

crash_reporter_client::~crash_reporter_client()
{
    if (!state_->monitor.joinable()) {
        return;
    }
    // The filter goes first: after this no crash refers to the events.
    state* expected = state_.get();
    if (active_client.compare_exchange_strong(expected, nullptr)) {
        SetUnhandledExceptionFilter(state_->previous_filter);
    }
    SetEvent(state_->stop_event.get());
    state_->monitor.join();
}

bool crash_reporter_client::start_handler(const std::filesystem::path& handler, const std::filesystem::path& database,
                                          const std::filesystem::path& metrics, const std::string& url,
                                          const annotation_map& annotations,
                                          const std::vector<std::string>& arguments, bool restartable,
                                          bool asynchronous_start,
                                          const std::vector<std::filesystem::path>& attachments)
{
    if (state_->monitor.joinable()) {
        TARVENDO_CRASH_LOG(log_error, "the handler was started already");
        return false;
    }
    if (!attachments.empty()) {
        TARVENDO_CRASH_LOG(log_error, "attachments are not supported");
        return false;
    }
    // An elevated process runs only a handler that no other program could
    // have put there; anywhere else a non-elevated program could plant one
    // and have it run elevated.
    if (process_is_elevated() && (!path_writable_only_by_administrators(handler.parent_path()) ||
                                  !path_writable_only_by_administrators(handler))) {
        TARVENDO_CRASH_LOG(log_error, "not starting the handler " + narrow_path(handler) +
                                          " elevated: its folder can be written by others than administrators");
        return false;
    }

    state& s = *state_;
    s.crash_event = make_event(false);
    s.dump_done_event = make_event(true);
    s.started_event = make_event(false);
    s.stop_event = make_event(true);
    s.first_start_known = make_event(true);
    if (!s.crash_event || !s.dump_done_event || !s.started_event || !s.stop_event || !s.first_start_known) {
        TARVENDO_CRASH_LOG(log_error, "CreateEvent failed: " + std::to_string(GetLastError()));
        return false;
    }
    state* expected = nullptr;
    if (!active_client.compare_exchange_strong(expected, &s)) {
        TARVENDO_CRASH_LOG(log_error, "another client of this process has started a handler");
        return false;
    }
    s.handler = handler;
    s.options.database = database;
    s.options.metrics = metrics;
    s.options.url = url;
    s.options.annotations = annotations;
    s.options.arguments = arguments;
    s.restartable = restartable;
    // Accepting from now on: a crash before the handler is up waits for it.
    s.accepting_crashes = true;
    s.previous_filter = SetUnhandledExceptionFilter(&on_unhandled_exception);
    s.monitor = std::thread([&s] { s.run(); });
    if (asynchronous_start) {
        return true;
    }
    return wait_for_handler_start(INFINITE);
}

bool crash_reporter_client::wait_for_handler_start(DWORD timeout_ms)
{
    if (!state_->monitor.joinable()) {
        return false;
    }
    return WaitForSingleObject(state_->first_start_known.get(), timeout_ms) == WAIT_OBJECT_0 &&
           state_->first_start_succeeded.load();
}

DWORD crash_reporter_client::handler_process_id() const noexcept
{
    return state_->handler_id.load();
}

process_handles crash_reporter_client::state::launch()
{
    // Inheritable copies live only for the start, and the attribute list
    // hands exactly these to the handler, whatever else is inheritable.
    const unique_handle process_copy = inheritable_copy(GetCurrentProcess(), client_process_access, 0);
    const unique_handle crash_copy = inheritable_copy(crash_event.get(), 0, DUPLICATE_SAME_ACCESS);
    const unique_handle done_copy = inheritable_copy(dump_done_event.get(), 0, DUPLICATE_SAME_ACCESS);
    const unique_handle started_copy = inheritable_copy(started_event.get(), 0, DUPLICATE_SAME_ACCESS);
    if (!process_copy || !crash_copy || !done_copy || !started_copy) {
        TARVENDO_CRASH_LOG(log_error, "DuplicateHandle failed: " + std::to_string(GetLastError()));
        return {};
    }
    handler_options with_connection = options;
    with_connection.connection = {
        reinterpret_cast<std::uintptr_t>(process_copy.get()), reinterpret_cast<std::uintptr_t>(crash_copy.get()),
        reinterpret_cast<std::uintptr_t>(done_copy.get()), reinterpret_cast<std::uintptr_t>(started_copy.get()),
        reinterpret_cast<std::uintptr_t>(&request)};
    std::wstring command_line = build_handler_command_line(handler, with_connection);

    const HANDLE inherited[] = {process_copy.get(), crash_copy.get(), done_copy.get(), started_copy.get()};
    process_handles started;
    if (const std::optional<process_start_failure> failure = try_start_process(
            std::move(command_line), {.image = handler.c_str(), .no_console = true, .inherited_handles = inherited},
            started)) {
        const std::string code = std::to_string(failure->last_error);
        if (std::string_view(failure->call) == "CreateProcess") {
            TARVENDO_CRASH_LOG(log_error,
                               "cannot start the handler " + narrow_path(handler) + ": CreateProcess failed: " + code);
        } else {
            TARVENDO_CRASH_LOG(log_error, std::string(failure->call) + " failed: " + code);
        }
        return {};
    }
    handler_id = started.process_id();
    return started;
}

// The start and, when restartable, the restarts of the handler, until the
// client ends.
void crash_reporter_client::state::run()
{
    bool first = true;
    for (;;) {
        const ULONGLONG started_at = GetTickCount64();
        const process_handles handler_process = launch();
        bool attached = false;
        if (handler_process) {
            const HANDLE waits[] = {started_event.get(), handler_process.process(), stop_event.get()};
            const DWORD waited = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
            attached = waited == WAIT_OBJECT_0;
            if (waited == WAIT_OBJECT_0 + 1) {
                DWORD code = 0;
                GetExitCodeProcess(handler_process.process(), &code);
                TARVENDO_CRASH_LOG(log_error, "the handler ended before it started, exit code " + std::to_string(code));
            }
        }
        if (first) {
            first = false;
            first_start_succeeded = attached;
            SetEvent(first_start_known.get());
            if (!attached) {
                // Nothing ever came up: the start failed, and nothing restarts it.
                accepting_crashes = false;
                handler_id = 0;
                return;
            }
        }
        if (attached) {
            const HANDLE waits[] = {handler_process.process(), stop_event.get()};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                return;
            }
            DWORD code = 0;
            GetExitCodeProcess(handler_process.process(), &code);
            TARVENDO_CRASH_LOG(log_warning, "the handler ended, exit code " + std::to_string(code));
        }
        handler_id = 0;
        if (!restartable) {
            accepting_crashes = false;
            return;
        }
        const ULONGLONG elapsed = GetTickCount64() - started_at;
        if (elapsed < restart_interval_ms &&
            WaitForSingleObject(stop_event.get(), static_cast<DWORD>(restart_interval_ms - elapsed)) == WAIT_OBJECT_0) {
            return;
        }
        if (WaitForSingleObject(stop_event.get(), 0) == WAIT_OBJECT_0) {
            return;
        }
    }
}

} // namespace quen::um::executables::updater::crash_reporting
