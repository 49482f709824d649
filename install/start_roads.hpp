#pragma once
// The two roads that start-up hands its record to. Each takes the record by
// value and so destroys it, closing the single-instance event, when it ends.

#include "app/updater_context.hpp"

namespace quen::um::executables::updater {

void run_elevated(updater_context context);
void run_unelevated(updater_context context);

} // namespace quen::um::executables::updater
