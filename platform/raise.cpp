#include "platform/raise.hpp"

#include "platform/hresult_mapping.hpp"
#include "platform/result_exception.hpp"

#include <array>
#include <atomic>

namespace quen::um::executables::updater {
namespace {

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

// The processor's fast-fail instruction: int 0x29 with "fatal application
// exit" (7) in ecx. It raises 0xC0000409, which no handler can catch.
[[noreturn]] void fast_fail_instruction() noexcept
{
    asm volatile("int $0x29" : : "c"(7) : "memory");
    __builtin_unreachable();
}

using raise_fail_fast_exception_function = void(WINAPI*)(EXCEPTION_RECORD*, CONTEXT*, DWORD);

// The platform's fail-fast raise, so that crash reports carry the HRESULT and
// the caller's address. Resolved at run time: where it is missing, the
// instruction ends the process just as immediately.
[[noreturn]] void fail_fast(const failure_record& record) noexcept
{
    const auto raise_fail_fast = reinterpret_cast<raise_fail_fast_exception_function>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "RaiseFailFastException")));
    if (raise_fail_fast != nullptr) {
        EXCEPTION_RECORD exception{};
        exception.ExceptionCode = STATUS_STACK_BUFFER_OVERRUN; // 0xC0000409
        exception.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
        exception.NumberParameters = 1;
        exception.ExceptionInformation[0] = FAST_FAIL_FATAL_APP_EXIT;
        if (record.caller_return_address != nullptr) {
            exception.ExceptionAddress = const_cast<void*>(record.caller_return_address);
            exception.NumberParameters = 3;
            exception.ExceptionInformation[1] = static_cast<ULONG_PTR>(static_cast<std::uint32_t>(record.hr));
            exception.ExceptionInformation[2] = record.line;
        }
        raise_fail_fast(&exception, nullptr, 0);
    }
    fast_fail_instruction();
}

[[noreturn]] void finish(failure_record record)
{
    count_and_trace(record);
    if (record.hr >= 0) {
        // Raising a success value is a misuse of the raise functions.
        fail_fast(record);
    }
    if (record.kind == failure_kind::fail_fast) {
        fail_fast(record);
    }
    throw ResultException(record);
}

} // namespace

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
    fail_fast(record);
}

[[gnu::noinline]] void fail_fast_hresult(HRESULT hr) noexcept
{
    // Its site is its own: its only user is entering the COM apartment at start-up.
    auto record = make_record(failure_kind::fail_fast, 0x256d1325cf586306, hr, __builtin_return_address(0));
    count_and_trace(record);
    fail_fast(record);
}

std::uint32_t failure_count(failure_kind kind) noexcept
{
    return failures_by_kind[static_cast<std::size_t>(kind)].load();
}

} // namespace quen::um::executables::updater
