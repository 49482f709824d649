#pragma once

#include <string>

namespace quen::um::executables::updater {

// The user's default locale name (for example en-US), narrowed; empty when
// the system does not give one. The dialogs show the translations of it.
std::string user_default_language();

} // namespace quen::um::executables::updater
