/*
 * Checks the instance event in two ways: a zero-time poll for an elevated instance that has
 * already signalled, and a bounded wait that logs a time-out rather than raising it.
 */
#include "install/instance_handshake.hpp"

#include "app/logger.hpp"
#include "platform/raise.hpp"

namespace quen::um::executables::updater {

bool instance_confirmed(HANDLE instance_event, failure_location_id site)
{
    // A zero timeout returns at once, so the poll never blocks.
    const DWORD waited = WaitForSingleObjectEx(instance_event, 0, FALSE);
    if (waited == WAIT_OBJECT_0) {
        return true;
    }
    if (waited != WAIT_TIMEOUT) {
        raise_wait_result(site, waited);
    }
    return false;
}

void wait_for_confirmation(HANDLE instance_event, failure_location_id site)
{
    const DWORD waited = WaitForSingleObjectEx(instance_event, confirmation_timeout_ms, FALSE);
    if (waited == WAIT_TIMEOUT) {
        get_logger(updater_logger_name)->error("Updater event timed out - assuming proper start");
    } else if (waited != WAIT_OBJECT_0) {
        raise_wait_result(site, waited);
    }
}

} // namespace quen::um::executables::updater
