#pragma once
// The steps of start-up that decide something, each on its own so that it can
// be run against the real registry, events and processes.

#include "app/updater_context.hpp"
#include "branding/product_names.hpp"
#include "platform/unique_resource.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quen::um::executables::updater {

// A non-empty "InstallLocation" in the uninstall entry.
bool has_install_location();

// Consent from "InstallLocation", else from a stored "eula_consent", else from
// asking the user; an acceptance is stored. No registry failure raises.
bool settle_consent(const std::function<bool()>& ask_user);

// "IGNORE_CORE" read the way atol reads it; 0 when absent, too long or no number.
std::uint32_t read_ignore_core();

// Waits, without a time-out, for the process to end; one that cannot be
// opened is not waited for. 0 waits for nothing.
void wait_for_process(std::uint32_t process_id);

struct instance_event {
    unique_handle event;
    std::int32_t state = 0; // instance_created or instance_existed
};

// Creates or opens "Global\TarvendoUpdater": manual reset, not signalled.
instance_event create_instance_event();

bool read_token_elevation();

using core_runner = std::function<std::optional<std::uint32_t>(const std::wstring& arguments)>;

// Starts the core once more with "--update" (or "--args" when another
// instance holds the event) and the "-u" pairs; when it takes them over
// (exit code 0), the command line keeps only the other arguments.
void hand_over_update_arguments(updater_context& context, const core_runner& run);

} // namespace quen::um::executables::updater
