/*
 * Moves an updater_context field by field: strings and path are swapped for empty values, the
 * event handle moves so only the target holds it, and plain values are copied.
 */
#include "app/updater_context.hpp"

#include <utility>

namespace quen::um::executables::updater {

updater_context::updater_context(updater_context&& other) noexcept
    : command_line(std::exchange(other.command_line, {})),
      installation_path(std::exchange(other.installation_path, {})),
      instance_state(other.instance_state),
      instance_event(std::move(other.instance_event)),
      module_instance(other.module_instance),
      core_process_id(other.core_process_id),
      elevated(other.elevated)
{
}

updater_context& updater_context::operator=(updater_context&& other) noexcept
{
    // Self-assignment leaves the record as it is.
    if (this != &other) {
        // Moving a handle in releases the event this record held, as the assigning-over test
        // checks.
        instance_event = std::move(other.instance_event);
        installation_path = std::exchange(other.installation_path, {});
        command_line = std::exchange(other.command_line, {});
        instance_state = other.instance_state;
        module_instance = other.module_instance;
        core_process_id = other.core_process_id;
        elevated = other.elevated;
    }
    return *this;
}

} // namespace quen::um::executables::updater
