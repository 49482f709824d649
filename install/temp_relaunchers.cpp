/*
 * Both entry points pass relaunch_from_temp a relaunch_work: one runs update_and_launch on the
 * context, the other uninstalls the context's installation_path.
 */
#include "install/temp_relaunch.hpp"

#include "install/uninstall.hpp"
#include "update/update_and_launch.hpp"

namespace quen::um::executables::updater {

void run_update_from_temp(updater_context& context)
{
    relaunch_from_temp(context, relaunch_work{false, [](updater_context& c) { update_and_launch(c); }});
}

void run_uninstall_from_temp(updater_context& context)
{
    relaunch_from_temp(context, relaunch_work{true, [](updater_context& c) { uninstall(c.installation_path); }});
}

} // namespace quen::um::executables::updater
