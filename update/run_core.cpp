#include "update/run_core.hpp"

#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "app/path_format.hpp"
#include "branding/product_names.hpp"
#include "platform/entry_exists.hpp"
#include "platform/process_start.hpp"
#include "platform/raise.hpp"
#include "platform/unique_resource.hpp"

#include <fmt/xchar.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

constexpr DWORD handshake_timeout_ms = 5000;

fs::path current_folder()
{
    std::error_code error;
    fs::path folder = fs::current_path(error);
    if (error) {
        throw fs::filesystem_error("current_path()", error);
    }
    return folder;
}

// The current folder is asked anew for each candidate: it is how the
// updater was started (the installation folder or the temporary folder).
fs::path find_core_image(core_search search)
{
    if (search == core_search::installation_only) {
        return require_target_installation_path() / runtime_folder_name / core_image_name;
    }
    if (fs::path candidate = current_folder() / runtime_folder_name / core_image_name; entry_exists(candidate)) {
        return candidate;
    }
    if (fs::path candidate = current_folder() / core_image_name; entry_exists(candidate)) {
        return candidate;
    }
    const fs::path installation = require_target_installation_path();
    return installation / runtime_folder_name / core_image_name;
}

} // namespace

std::optional<std::uint32_t> run_core(const std::wstring& arguments, core_search search)
{
    const fs::path image = find_core_image(search);
    if (!entry_exists(image)) {
        return std::nullopt;
    }
    const fs::path folder = image.parent_path();
    const std::wstring command_line = fmt::format(L"{} --protected {}", image, arguments);

    // Declared before the core's handles, so that the event closes last. An
    // event that cannot be created shows up as a failed wait. The name has no
    // namespace prefix, so the event lives in the session's local namespace,
    // where the core opens it.
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof(inheritable);
    inheritable.bInheritHandle = TRUE;
    const unique_handle handshake(CreateEventW(&inheritable, FALSE, FALSE, mediator_event_name));
    const process_handles core =
        start_process(0x91d7c2a05e3f468b, command_line,
                      {.image = image.c_str(), .current_folder = folder.c_str(), .native_call = true});

    const HANDLE waited_on[] = {handshake.get(), core.process()};
    switch (const DWORD answer = WaitForMultipleObjects(2, waited_on, FALSE, handshake_timeout_ms)) {
    case WAIT_OBJECT_0:
    case WAIT_OBJECT_0 + 1:
        // After the handshake the core is waited for without a limit; a core
        // that has ended already gives its code at once.
        return wait_for_exit_code(core, 0xc64f0b83d95a2e17, 0x58e2a7d4c10b96f3);
    case WAIT_TIMEOUT:
        // The core keeps running unobserved; the caller goes on as if no
        // core had answered.
        get_logger(updater_logger_name)->warn("Core stuck - commencing update forcefully");
        return std::nullopt;
    default:
        raise_wait_result(0x3ac0e9f6b1728d54, answer);
    }
}

} // namespace quen::um::executables::updater
