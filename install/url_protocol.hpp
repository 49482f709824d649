#pragma once

#include <string>

namespace quen::um::executables::updater {

// HKEY_CLASSES_ROOT\tarvendo: a URL protocol whose open command starts the
// updater of `installation_folder` with the activated URL as its "-u" value.
// Registry failures are passed over.
void register_url_protocol(const std::wstring& installation_folder);

// "<folder>\tarvendo-updater.exe" in double quotes, then -u "%1".
std::wstring url_protocol_open_command(const std::wstring& installation_folder);

} // namespace quen::um::executables::updater
