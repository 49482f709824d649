#pragma once
// Files that the program writes outside a transaction: whoever opens the
// name finds the earlier file or the whole new one, never a part, also when
// the disk fills up half-way or the process ends during the write.

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace quen::um::executables::updater {

// Puts a new file at `target` in place of whatever file holds that name.
// `write` fills the new file through its handle (open for writing, at its
// start) and gives false with the thread's last error set when it fails; it
// may raise as well. The new file is made beside the target under a name of
// its own, flushed, and renamed over the target by its handle; until then the
// system removes it when its handle closes, so that neither a failure nor the
// end of the process leaves it behind. On any failure the earlier file stays
// as it was. FALSE with the thread's last error set, as the system's calls.
bool replace_file_whole(const std::filesystem::path& target, const std::function<bool(HANDLE file)>& write);

// The same for the entry `name` of the folder that `folder` holds open: the
// new file is made, and renamed into place, inside that folder, never by a
// path resolved again.
bool replace_entry_whole(HANDLE folder, std::wstring_view name, const std::function<bool(HANDLE file)>& write);

// Writes every byte, going on after a short write. FALSE with the thread's
// last error set.
bool write_all(HANDLE file, const void* data, std::size_t size);

// A copy of `source` put in place as replace_file_whole does, with the
// source's last write time, as CopyFileW keeps it.
bool copy_file_whole(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace quen::um::executables::updater
