#pragma once
// The two roads that start-up hands its record to. Each takes the record by
// value and so destroys it, closing the single-instance event, when it ends,
// on every road out.
//
// The handshake on "Global\TarvendoUpdater": a non-elevated start asks for an
// elevated instance and waits up to 5000 ms for the event; the elevated
// instance sets it before anything else, so the asker is released at once,
// then does the set-up and hands the work to its copy in the relaunch folder,
// which sets the event again. While the event stays set, every further start
// ends at once.

#include "app/updater_context.hpp"

namespace quen::um::executables::updater {

void run_elevated(updater_context context);
void run_unelevated(updater_context context);

} // namespace quen::um::executables::updater
