#include "update/update_and_launch.hpp"

#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "app/path_format.hpp"
#include "branding/product_names.hpp"
#include "platform/process_start.hpp"
#include "platform/raise.hpp"
#include "platform/unique_resource.hpp"
#include "ui/window.hpp"
#include "update/download_updates.hpp"
#include "update/install_failure_dialog.hpp"
#include "update/progress_window.hpp"
#include "update/request_identity.hpp"
#include "update/run_core.hpp"
#include "update/runtime_mirror.hpp"
#include "update/update_worker.hpp"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cwctype>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

constexpr int background_throttle = 1;

auto updater_log()
{
    return get_logger(updater_logger_name);
}

// ---- the interactive update ----

DWORD WINAPI worker_entry(void* parameter)
{
    return update_worker_thread(std::unique_ptr<update_worker_context>(static_cast<update_worker_context*>(parameter)));
}

// The worker thread, waited for when its scope ends on every exit path, an
// exception out of the window's loop included: the worker writes into the
// window and the state, which end right after it.
class joined_worker {
public:
    explicit joined_worker(std::unique_ptr<update_worker_context> context)
    {
        thread_.reset(CreateThread(nullptr, 0, worker_entry, context.get(), 0, nullptr));
        // As a thread of the standard library fails to start: the error that
        // reaches the fatal-error report is the standard one for a resource
        // that is not available.
        if (!thread_) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        context.release(); // the worker frees it
    }
    joined_worker(const joined_worker&) = delete;
    joined_worker& operator=(const joined_worker&) = delete;
    ~joined_worker() { wait(); }

    // The worker may be inside its SendMessageW to the window of this
    // thread, so messages sent to this thread are served while waiting;
    // nothing posted is taken from the queue.
    void wait() noexcept
    {
        if (!thread_) {
            return;
        }
        for (;;) {
            const HANDLE handle = thread_.get();
            const DWORD woken = MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE);
            if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) {
                break;
            }
            MSG message{};
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        thread_.reset();
    }

private:
    unique_handle thread_;
};

// Gives the window's result: 1 when nothing was updated, 0 when files were
// updated or the window was closed from outside.
std::int32_t run_interactive_update(const updater_context& context, const server_settings& settings,
                                    const std::string& session_id)
{
    progress_window_state state;
    state.logo = load_png_resource(context.module_instance, progress_logo_resource, progress_logo_resource_type);
    state.settings = settings;

    window progress(progress_window_config(&state));
    open_window(progress, context.module_instance);

    joined_worker worker(std::make_unique<update_worker_context>(
        update_worker_context{settings, session_id, &state, &progress}));
    const std::int32_t result = run_message_loop(progress);
    worker.wait();
    close_window(progress);
    return result;
}

// The restart runs elevated, so nothing the user controls may pick the
// interpreter or run with it: cmd.exe is named by its path in the system
// folder (without it the program's folder and the current folder are searched
// first), and "/d" keeps the user's AutoRun command from running.
void restart_installed_updater(const updater_context& context)
{
    check_last_error(0xa83b1f6c20e9d457, ResetEvent(context.instance_event.get()));
    wchar_t system_folder[MAX_PATH] = {};
    // A path that does not fit sets no last error of its own.
    if (check_last_error(0x46e0d8b3c91a2f7e, GetSystemDirectoryW(system_folder, MAX_PATH)) >= MAX_PATH) {
        raise_win32(0x94c43581b15594e7, ERROR_INSUFFICIENT_BUFFER);
    }
    const fs::path interpreter = fs::path(system_folder) / L"cmd.exe";
    const fs::path updater = context.installation_path / updater_image_name;
    // The interpreter is not waited for: it ends once it has started the updater.
    start_process(0xb52f7a19e6c04d83, L"cmd.exe /d /c start \"\" " + quote_path(updater),
                  {.image = interpreter.c_str(), .hidden = true});
}

// ---- background mode ----

bool is_core_image(HANDLE process)
{
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    check_last_error(0x0c9f5e72a3d84b16, QueryFullProcessImageNameW(process, 0, image.data(), &size));
    image.resize(size);
    const std::wstring name = fs::path(image).filename().native();
    const std::wstring expected = core_image_name;
    if (name.size() != expected.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::towlower(name[i]) != std::towlower(expected[i])) {
            return false;
        }
    }
    return true;
}

// The identifier was found at start-up; the core may have ended since and
// the identifier may name another process now. The open handle pins the
// process, so the image checked is the image ended.
void end_old_core(std::uint32_t process_id)
{
    const unique_handle old_core(check_last_error(
        0x7d21c9e04b6a3f58, OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id)));
    if (!is_core_image(old_core.get())) {
        throw std::runtime_error(
            fmt::format("TerminateProcess: process {} is no longer the Anti-Cheat core", process_id));
    }
    check_last_error(0xe4a6038d5f1b72c9, TerminateProcess(old_core.get(), 0));
}

// ---- the launch ----

bool installer_succeeded(const fs::path& runtime)
{
    const process_handles installer = start_process(
        0x2b8e54f1c07d93a6, quote_path(runtime / driver_installer_image_name), {.current_folder = runtime.c_str()});
    return wait_for_exit_code(installer, 0xd7083b5e4fa1c629, 0x6ab91d2c07e5f348) == 0;
}

void launch(const updater_context& context, const std::string& session_id)
{
    // Manual reset: a client that signalled before this wait still counts.
    const unique_handle client_started(
        check_last_error(0x19c4e6a05b73f2d8, CreateEventW(nullptr, TRUE, FALSE, client_started_event_name)));

    const fs::path installation = require_target_installation_path();
    const fs::path runtime = installation / runtime_folder_name;
    std::error_code error;
    fs::create_directories(runtime, error);
    if (error) {
        throw fs::filesystem_error("create_directories", runtime, error);
    }

    mirror_installation(context.installation_path, runtime);

    // A failed installer has said what it had to; nothing more happens.
    if (!installer_succeeded(runtime)) {
        return;
    }

    const fs::path core = runtime / core_image_name;
    if (!fs::exists(core, error) || error) {
        updater_log()->critical("Anti-Cheat not found at {}", core);
        report_install_failure(core);
        return;
    }

    const std::wstring command_line = fmt::format(L"{} --protected {}", core, context.command_line);
    // The core inherits the environment, and with it the session.
    check_last_error(0x3f5c8e1a9d2b074c, SetEnvironmentVariableA("SID", session_id.c_str()));
    const process_handles started =
        start_process(0x8e1d46b3a5c92f07, command_line, {.image = core.c_str(), .native_call = true});

    const HANDLE waited_on[] = {client_started.get(), started.process()};
    switch (const DWORD woken = WaitForMultipleObjects(2, waited_on, FALSE, INFINITE)) {
    case WAIT_OBJECT_0:
        return;
    case WAIT_OBJECT_0 + 1: {
        DWORD exit_code = 0;
        GetExitCodeProcess(started.process(), &exit_code);
        updater_log()->critical("Anti-Cheat couldn't be started at {}: {}", core, exit_code);
        report_install_failure(core);
        return;
    }
    default:
        raise_wait_result(0x52a7f0c3e8d6b194, woken);
    }
}

} // namespace

void ignore_progress(std::int32_t, std::uint64_t, std::uint64_t) {}

void update_and_launch(updater_context& context)
{
    update_and_launch(context, get_server_settings(context));
}

// Background mode:  update (throttled); nothing changed: end. Else a core
//                   instance with "--update", the old core ended, launch.
// Interactive mode: progress window and worker; files changed or the window
//                   closed from outside: restart the installed updater and
//                   end. Else launch.
void update_and_launch(updater_context& context, const server_settings& settings)
{
    const std::string session_id = make_session_id();

    if (context.core_process_id != 0) {
        if (!download_updates(settings, session_id, background_throttle, ignore_progress)) {
            return;
        }
        if (!run_core(L"--update")) {
            updater_log()->error("Core executable not found");
        }
        end_old_core(context.core_process_id);
    } else if (run_interactive_update(context, settings, session_id) == 0) {
        restart_installed_updater(context);
        return;
    }

    launch(context, session_id);
}

} // namespace quen::um::executables::updater
