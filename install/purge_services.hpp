#pragma once

#include "install/driver_services.hpp"

namespace quen::um::executables::updater {

// Stops and deletes each service of the list and removes its binary. A failing
// step is logged as a warning on "purge" and the next step follows; the list
// is left empty, every handle closed.
void purge_services(driver_service_list& services);

} // namespace quen::um::executables::updater
