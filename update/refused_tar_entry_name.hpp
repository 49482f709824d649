#pragma once

#include <filesystem>

namespace quen::um::executables::updater {

// True for an entry name of the update reply that must not be written: one
// that would leave the installation folder (absolute, with a drive or a
// leading separator, or with a component of two dots), one that reaches the
// staging folder at the top of the installation, and one that Windows
// forbids or alters in any component: a trailing '.' or ' ', a reserved
// device name with or without an extension (in any letter case), a control
// character or one of < > : " | ? *. Both '/' and '\' separate components.
// The name is only judged, never changed: what is written keeps the name as
// it came, and the file system compares it as it always does.
bool is_refused_tar_entry_name(const std::filesystem::path& name);

} // namespace quen::um::executables::updater
