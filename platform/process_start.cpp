/*
 * Starts a program by one of two paths, chosen by native_call. The Win32 path builds startup info
 * and an optional inherited-handle list, then calls CreateProcessW or CreateProcessAsUserW. The
 * native path accepts only an image and a current folder and calls create_user_process. Both fill
 * the caller's process_handles and report a failure record instead of raising. start_process turns
 * that record into a raise at a site, and wait_for_exit_code waits on the started process handle.
 */
#include "platform/process_start.hpp"

#include "platform/native_process.hpp"
#include "platform/raise.hpp"
#include "platform/unique_resource.hpp"

#include <vector>

namespace quen::um::executables::updater {
namespace {

constexpr std::int32_t status_invalid_parameter = static_cast<std::int32_t>(0xC000000D);

process_start_failure last_error_of(const char* call) noexcept
{
    return process_start_failure{call, GetLastError(), 0};
}

std::optional<process_start_failure> start_natively(std::wstring command_line, const process_start_options& options,
                                                    process_handles& started)
{
    // If any other option is set, the start is answered with an invalid-parameter status. The
    // owner is emptied first, so a failure leaves it empty.
    if (options.image == nullptr || options.hidden || options.no_console || !options.inherited_handles.empty() ||
        options.token != nullptr || options.environment != nullptr) {
        started.reset();
        return process_start_failure{"NtCreateUserProcess", ERROR_SUCCESS, status_invalid_parameter};
    }
    const std::optional<std::wstring> folder =
        options.current_folder != nullptr ? std::optional<std::wstring>(options.current_folder) : std::nullopt;
    // Any negative status, warning or error, counts as a failed start.
    if (const std::int32_t status = create_user_process(options.image, command_line, started, folder); status < 0) {
        return process_start_failure{"NtCreateUserProcess", ERROR_SUCCESS, status};
    }
    return std::nullopt;
}

std::optional<process_start_failure> start_with_win32(std::wstring command_line,
                                                      const process_start_options& options,
                                                      process_handles& started)
{
    // cb starts as the size of the plain startup info. It is raised to the extended size only
    // together with EXTENDED_STARTUPINFO_PRESENT, when a handle list is attached.
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup.StartupInfo);
    if (options.hidden) {
        startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
        startup.StartupInfo.wShowWindow = SW_HIDE;
    }
    DWORD flags = 0;
    if (options.no_console) {
        flags |= CREATE_NO_WINDOW;
    }
    if (options.environment != nullptr) {
        // The block is wide characters, which CreateProcess reads as ANSI unless this flag is set.
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }

    // The attribute list names the handles that the program inherits; it
    // lives until the call has returned.
    std::vector<char> list_storage;
    auto* const list = [&]() -> LPPROC_THREAD_ATTRIBUTE_LIST {
        if (options.inherited_handles.empty()) {
            return nullptr;
        }
        SIZE_T list_size = 0;
        // This first call only reports the size needed for one attribute. The storage is sized to
        // it before the real initialisation below.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
        list_storage.resize(list_size);
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    }();
    bool list_made = false;
    // The list is deleted only after a successful initialisation. The scope_exit runs after the
    // create call has returned, so the list outlives its use.
    const scope_exit free_list([&] {
        if (list_made) {
            DeleteProcThreadAttributeList(list);
        }
    });
    if (list != nullptr) {
        SIZE_T list_size = list_storage.size();
        if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
            started.reset();
            return last_error_of("InitializeProcThreadAttributeList");
        }
        list_made = true;
        // The call only reads the handles.
        auto* const handles = const_cast<HANDLE*>(options.inherited_handles.data());
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                       options.inherited_handles.size_bytes(), nullptr, nullptr)) {
            started.reset();
            return last_error_of("UpdateProcThreadAttribute");
        }
        startup.StartupInfo.cb = sizeof(startup);
        startup.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    // Handles are inherited only when there is a list, and the list limits inheritance to the
    // handles it names. Without a list, nothing is inherited.
    const BOOL inherit = list != nullptr ? TRUE : FALSE;
    // The block is only read.
    void* const environment = const_cast<wchar_t*>(options.environment);
    // put closes whatever the owner held and gives the create call a zeroed record.
    PROCESS_INFORMATION* const record = started.put();
    // command_line is a local copy because CreateProcessW may write into the command-line buffer.
    const BOOL succeeded = options.token == nullptr
        ? CreateProcessW(options.image, command_line.data(), nullptr, nullptr, inherit, flags, environment,
                         options.current_folder, &startup.StartupInfo, record)
        : CreateProcessAsUserW(options.token, options.image, command_line.data(), nullptr, nullptr, inherit, flags,
                               environment, options.current_folder, &startup.StartupInfo, record);
    if (!succeeded) {
        // The error is read straight after the call, before anything else runs.
        const process_start_failure failure = last_error_of("CreateProcess");
        // A failed call holds nothing of ours.
        started.release();
        return failure;
    }
    return std::nullopt;
}

} // namespace

std::optional<process_start_failure> try_start_process(std::wstring command_line,
                                                       const process_start_options& options,
                                                       process_handles& started)
{
    return options.native_call ? start_natively(std::move(command_line), options, started)
                               : start_with_win32(std::move(command_line), options, started);
}

process_handles start_process(failure_location_id site, std::wstring command_line,
                              const process_start_options& options)
{
    process_handles started;
    if (const std::optional<process_start_failure> failure = try_start_process(std::move(command_line), options, started)) {
        // A native failure carries a status and no last error, so it is raised as a status.
        if (options.native_call) {
            raise_ntstatus(site, failure->native_status);
        }
        // The last error is put back from the failure record, since calls after the failed create,
        // such as deleting the attribute list, may have changed it.
        SetLastError(failure->last_error);
        raise_last_error(site);
    }
    return started;
}

std::uint32_t wait_for_exit_code(const process_handles& started, failure_location_id wait_site,
                                 failure_location_id exit_code_site)
{
    // Any result other than the process's end, such as WAIT_FAILED, is raised at wait_site. The
    // exit code is read only afterwards, so it is the final one.
    if (const DWORD waited = WaitForSingleObject(started.process(), INFINITE); waited != WAIT_OBJECT_0) {
        raise_wait_result(wait_site, waited);
    }
    DWORD exit_code = 0;
    check_last_error(exit_code_site, GetExitCodeProcess(started.process(), &exit_code));
    return exit_code;
}

} // namespace quen::um::executables::updater
