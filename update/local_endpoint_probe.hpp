#pragma once
// The probe of the local development endpoint.

#include <chrono>
#include <string>

namespace quen::um::executables::updater {

// A connection to this machine is made or refused at once, and a local
// development server answers a plain GET within milliseconds. The probe runs
// while this instance holds "Global\TarvendoUpdater", which makes every other
// start step aside: a listener that takes the connection and never answers
// may hold that up for these few seconds, never for ever.
inline constexpr std::chrono::milliseconds local_probe_connect_timeout{1000};
inline constexpr std::chrono::milliseconds local_probe_total_timeout{2500};

// Whether a GET of the URL answers 200 within the probe's time-outs; the
// body is discarded and no redirect is followed.
bool local_endpoint_answers(const std::string& url);

} // namespace quen::um::executables::updater
