#include "entry/startup_steps.hpp"

#include "app/command_line.hpp"
#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "platform/raise.hpp"
#include "platform/registry_string.hpp"

#include <fmt/xchar.h>

#include <array>
#include <cstdlib>

namespace quen::um::executables::updater {
namespace {

constexpr std::uint32_t status_not_found = 0xC0000225;

bool has_stored_consent(HKEY product_key)
{
    // Only the value's presence matters, so its data is never read.
    DWORD type = 0;
    DWORD size = sizeof(DWORD);
    const LSTATUS status =
        RegGetValueW(product_key, nullptr, consent_value_name, RRF_RT_REG_BINARY, &type, nullptr, &size);
    // The type is checked as well: the query reports a value of another type
    // too, and such a value is no consent.
    return status == ERROR_SUCCESS && type == REG_BINARY;
}

} // namespace

bool has_install_location()
{
    return !read_registry_string(HKEY_CURRENT_USER, uninstall_key_path, install_location_value).empty();
}

bool settle_consent(const std::function<bool()>& ask_user)
{
    if (has_install_location()) {
        return true;
    }
    // When the key can be neither created nor opened, the query and the write
    // fail too: an acceptance then holds for this run only.
    unique_hkey product_key;
    (void)RegCreateKeyW(HKEY_CURRENT_USER, product_key_path, product_key.put());
    if (has_stored_consent(product_key.get())) {
        return true;
    }
    if (!ask_user()) {
        return false;
    }
    const BYTE accepted = 0x01;
    (void)RegSetValueExW(product_key.get(), consent_value_name, 0, REG_BINARY, &accepted, sizeof(accepted));
    return true;
}

std::uint32_t read_ignore_core()
{
    std::array<char, 10> buffer{};
    const DWORD length = GetEnvironmentVariableA("IGNORE_CORE", buffer.data(), static_cast<DWORD>(buffer.size()));
    // A value that does not fit (ten characters or more) is not looked at:
    // what the call leaves in the buffer then is not the value's beginning.
    if (length == 0 || length >= buffer.size()) {
        return 0;
    }
    buffer.back() = '\0';
    return static_cast<std::uint32_t>(std::atol(buffer.data()));
}

void wait_for_process(std::uint32_t process_id)
{
    if (process_id == 0) {
        return;
    }
    const unique_handle process(OpenProcess(SYNCHRONIZE, FALSE, process_id));
    if (process) {
        WaitForSingleObject(process.get(), INFINITE);
    }
}

instance_event create_instance_event()
{
    instance_event result;
    result.event.reset(CreateEventW(nullptr, TRUE, FALSE, instance_event_name));
    const DWORD error = GetLastError();
    if (error == 0) {
        result.state = instance_created;
    } else if (error == ERROR_ALREADY_EXISTS) {
        result.state = instance_existed;
    } else {
        raise_win32(0xa05b7ddd199e5f87, error); // the owner closes a handle that came back anyway
    }
    return result;
}

bool read_token_elevation()
{
    unique_handle token;
    check_last_error(0x4a1f77488ee04518, OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    check_last_error(0x87e820b2abbf025d,
                     GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &returned));
    return elevation.TokenIsElevated != 0;
}

void hand_over_update_arguments(updater_context& context, const core_runner& run)
{
    // An empty command line would split into the program's own path, which
    // would then stand in the command line as an argument nobody gave.
    const split_arguments split =
        context.command_line.empty() ? split_arguments{} : split_command_line(context.command_line);
    const wchar_t* mode = context.instance_state == instance_existed ? L"--args" : L"--update";
    const auto exit_code = run(fmt::format(L"{} {}", mode, split.update_arguments));
    if (!exit_code || *exit_code == status_not_found) {
        return;
    }
    if (*exit_code == 0) {
        context.command_line = split.other_arguments;
        return;
    }
    get_logger(updater_logger_name)->warn("Updater received unexpected exit code from core: {}", *exit_code);
}

} // namespace quen::um::executables::updater
