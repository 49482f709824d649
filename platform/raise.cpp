#include "platform/raise.hpp"

#include "platform/hresult_mapping.hpp"
#include "platform/result_exception.hpp"

#include <array>
#include <atomic>

namespace quen::um::executables::updater {
namespace {

// Its only user is entering the COM apartment at start-up.
constexpr failure_location_id fail_fast_hresult_site = 0x256d1325cf586306;
constexpr DWORD assertion_failure = 668; // ERROR_ASSERTION_FAILURE

std::atomic<std::uint32_t> failure_sequence{0};
std::array<std::atomic<std::uint32_t>, 3> failures_by_kind{};

failure_record make_record(failure_kind kind, failure_location_id site, HRESULT hr, const void* caller)
{
    failure_record record;
    record.kind = kind;
    record.hr = hr;
    record.status = static_cast<LONG>(hr); // refined by the NTSTATUS raise
    record.thread_id = GetCurrentThreadId();
    record.location = site;
    record.line = 0;
    record.caller_return_address = caller;
    record.return_address = caller;
    return record;
}

void count_and_trace(failure_record& record) noexcept
{
    record.failure_number = ++failure_sequence;
    ++failures_by_kind[static_cast<std::size_t>(record.kind)];
    if (IsDebuggerPresent()) {
        std::array<wchar_t, 2048> text{};
        GetFailureLogString(text.data(), text.size(), record);
        OutputDebugStringW(text.data());
    }
}

// A last error of 0 means the call site asked for an error that was never
// set: record that misuse, then raise as a failed assertion.
DWORD last_error_or_assertion(failure_location_id site, const void* caller) noexcept
{
    const DWORD error = GetLastError();
    if (error != 0) {
        return error;
    }
    auto usage = make_record(failure_kind::log, site, hresult_from_win32(assertion_failure), caller);
    count_and_trace(usage);
    return assertion_failure;
}

[[noreturn]] void finish(failure_record record)
{
    count_and_trace(record);
    if (record.hr >= 0) {
        // Raising a success value is a misuse of the raise functions.
        fast_fail_now();
    }
    if (record.kind == failure_kind::fail_fast) {
        fast_fail_now();
    }
    throw ResultException(record);
}

} // namespace

void fast_fail_now() noexcept
{
    // int 0x29 with FAST_FAIL_FATAL_APP_EXIT (7) in ecx: the processor's
    // fast-fail instruction. It raises 0xC0000409, which no handler can catch,
    // and behaves the same on Windows and under Wine.
    asm volatile("int $0x29" : : "c"(7) : "memory");
    __builtin_unreachable();
}

[[gnu::noinline]] void raise_last_error(failure_location_id site)
{
    const void* caller = __builtin_return_address(0);
    const DWORD error = last_error_or_assertion(site, caller);
    finish(make_record(failure_kind::exception, site, hresult_from_win32(error), caller));
}

[[gnu::noinline]] void raise_last_error_msg(failure_location_id site, const char* message)
{
    const void* caller = __builtin_return_address(0);
    const DWORD error = last_error_or_assertion(site, caller);
    auto record = make_record(failure_kind::exception, site, hresult_from_win32(error), caller);
    record.message = message;
    finish(record);
}

[[gnu::noinline]] void raise_hresult(failure_location_id site, HRESULT hr)
{
    finish(make_record(failure_kind::exception, site, hr, __builtin_return_address(0)));
}

[[gnu::noinline]] void raise_win32(failure_location_id site, std::uint32_t code)
{
    finish(make_record(failure_kind::exception, site, hresult_from_win32(code), __builtin_return_address(0)));
}

[[gnu::noinline]] void raise_ntstatus(failure_location_id site, std::int32_t status)
{
    auto record = make_record(failure_kind::exception, site, hresult_from_ntstatus(status), __builtin_return_address(0));
    record.flags |= failure_flag_from_ntstatus;
    record.status = status;
    finish(record);
}

[[gnu::noinline]] void fail_fast_last_error(failure_location_id site) noexcept
{
    const void* caller = __builtin_return_address(0);
    const DWORD error = last_error_or_assertion(site, caller);
    auto record = make_record(failure_kind::fail_fast, site, hresult_from_win32(error), caller);
    count_and_trace(record);
    fast_fail_now();
}

[[gnu::noinline]] void fail_fast_hresult(HRESULT hr) noexcept
{
    auto record = make_record(failure_kind::fail_fast, fail_fast_hresult_site, hr, __builtin_return_address(0));
    count_and_trace(record);
    fast_fail_now();
}

std::uint32_t failure_count(failure_kind kind) noexcept
{
    return failures_by_kind[static_cast<std::size_t>(kind)].load();
}

} // namespace quen::um::executables::updater
