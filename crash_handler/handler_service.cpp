#include "crash_handler/handler_service.hpp"

#include "crash_handler/client_dump.hpp"
#include "crash_handler/report_upload.hpp"
#include "crash_handler/upload_policy.hpp"
#include "crash_reporting/log_message.hpp"

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <algorithm>
#include <ctime>
#include <thread>

namespace quen::um::executables::updater::crash_reporting {
namespace {

HANDLE as_handle(std::uint64_t value)
{
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

bool has_argument(const handler_options& options, const char* argument)
{
    return std::find(options.arguments.begin(), options.arguments.end(), argument) != options.arguments.end();
}

// Sends what the database holds, oldest first, while the settings allow.
// A report that is not sent stays for a later pass or the next start.
void send_reports(crash_report_database& database, const std::string& url, bool rate_limited)
{
    for (const stored_report& report : database.complete_reports()) {
        crash_report_settings& settings = *database.get_settings();
        if (!settings.uploads_enabled().value_or(false)) {
            return;
        }
        const std::int64_t now = std::time(nullptr);
        if (!upload_allowed_now(rate_limited, settings.last_upload_time().value_or(0), now)) {
            return;
        }
        const auto annotations = database.read_annotations(report);
        const auto dump = database.read_dump(report);
        if (!annotations || !dump) {
            TARVENDO_CRASH_LOG(log_error, "a report's annotations or minidump cannot be read; it stays");
            continue;
        }
        if (!upload_report(url, *annotations, report.dump.filename().string(), *dump)) {
            return; // the service is not reachable now: try again at the next start
        }
        settings.set_last_upload_time(now);
        database.remove_report(report);
    }
}

// Uploads run beside the wait for a crash, so a slow service never delays
// a dump that the crashing client is waiting for.
class upload_worker {
public:
    upload_worker(crash_report_database& database, std::string url, bool rate_limited)
        : work_(CreateEventW(nullptr, FALSE, TRUE, nullptr)), finish_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          thread_([this, &database, url = std::move(url), rate_limited] {
              const HANDLE waits[] = {work_.get(), finish_.get()};
              for (;;) {
                  const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                  if (waited == WAIT_OBJECT_0 + 1 && WaitForSingleObject(work_.get(), 0) != WAIT_OBJECT_0) {
                      return;
                  }
                  if (waited != WAIT_OBJECT_0 && waited != WAIT_OBJECT_0 + 1) {
                      return;
                  }
                  send_reports(database, url, rate_limited);
              }
          })
    {
    }
    ~upload_worker()
    {
        SetEvent(finish_.get());
        thread_.join();
    }
    upload_worker(const upload_worker&) = delete;
    upload_worker& operator=(const upload_worker&) = delete;

    void wake() { SetEvent(work_.get()); }

private:
    unique_handle work_;
    unique_handle finish_;
    std::thread thread_;
};

// The client is let go as soon as the dump holds what it needs of the
// client's memory: the annotations and their flush to disk need only this
// process, and a flush can take seconds on a busy disk while the crashed
// program sits frozen.
void dump_client(crash_report_database& database, HANDLE client, std::uint64_t request_address,
                 const annotation_map& annotations, HANDLE dump_done)
{
    const scope_exit release_client([dump_done] { SetEvent(dump_done); });
    crash_request request{};
    SIZE_T read = 0;
    if (!ReadProcessMemory(client, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(request_address)),
                           &request, sizeof(request), &read) ||
        read != sizeof(request)) {
        TARVENDO_CRASH_LOG(log_error, "ReadProcessMemory failed: " + std::to_string(GetLastError()));
        return;
    }
    auto report = database.create_report();
    if (!report) {
        return;
    }
    const bool dumped = write_client_dump(client, request, report->file.get());
    report->file.reset();
    SetEvent(dump_done);
    if (!dumped || !database.finish_report(*report, annotations)) {
        DeleteFileW(report->dump.c_str());
    }
}

} // namespace

int run_handler(const handler_options& options)
{
    const HANDLE client = as_handle(options.connection.client_process);
    const HANDLE crash_event = as_handle(options.connection.crash_event);
    const HANDLE dump_done = as_handle(options.connection.dump_done_event);
    // The inherited handles are this process's own from here on.
    const unique_handle owned_client(client);
    const unique_handle owned_crash(crash_event);
    const unique_handle owned_done(dump_done);
    const unique_handle owned_started(as_handle(options.connection.started_event));

    const auto database = crash_report_database::initialize(options.database);
    if (!database) {
        return handler_exit_no_database;
    }
    if (!SetEvent(owned_started.get())) {
        return handler_exit_not_attached;
    }

    upload_worker uploads(*database, options.url, !has_argument(options, no_rate_limit_argument));
    const HANDLE waits[] = {crash_event, client};
    for (;;) {
        const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (waited != WAIT_OBJECT_0) {
            break; // the client has ended
        }
        dump_client(*database, client, options.connection.crash_request_address, options.annotations, dump_done);
        uploads.wake();
    }
    return handler_exit_normal;
}

} // namespace quen::um::executables::updater::crash_reporting
