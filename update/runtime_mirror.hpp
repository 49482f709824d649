#pragma once
// The core runs from a copy of the installation, so that an update can
// replace the installed files while the core holds its own images open.

#include <filesystem>

namespace quen::um::executables::updater {

// Copies every regular file directly in `installation` whose last write time,
// in whole seconds, differs from its copy's in `runtime` (which must exist),
// keeping the source's time; each copy replaces the earlier one whole or
// leaves it as it was. Both folders may lie at any depth. Sub-folders are
// not mirrored, and files that are gone from the installation stay in
// `runtime`. A failed copy is logged and tried again after 1000 ms; the
// sixth failure of one file raises "copy_file".
void mirror_installation(const std::filesystem::path& installation, const std::filesystem::path& runtime);

} // namespace quen::um::executables::updater
