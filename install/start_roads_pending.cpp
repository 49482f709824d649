/*
 * Both roads, defined here to throw std::runtime_error naming the road, take the record by value,
 * so it is destroyed as the exception leaves them.
 */
#include "install/start_roads.hpp"

#include <stdexcept>

namespace quen::um::executables::updater {

void run_elevated(updater_context)
{
    throw std::runtime_error("run_elevated is not available yet");
}

void run_unelevated(updater_context)
{
    throw std::runtime_error("run_unelevated is not available yet");
}

} // namespace quen::um::executables::updater
