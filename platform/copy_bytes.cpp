/*
 * Copies from the reader to the writer through one 64 KiB buffer, one read at a time, and writes
 * each block until all of it is taken. A read of zero bytes ends the copy with success.
 */
#include "platform/copy_bytes.hpp"

#include <vector>

namespace quen::um::executables::updater {

bool copy_bytes(HANDLE from, HANDLE to)
{
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            return true;
        }
        // A part taken is the end of the space: the next write says why.
        for (DWORD written = 0; written < read;) {
            DWORD part = 0;
            if (!WriteFile(to, buffer.data() + written, read - written, &part, nullptr)) {
                return false;
            }
            // A write that succeeds with zero bytes would never advance written, so it ends the
            // copy with ERROR_DISK_FULL.
            if (part == 0) {
                SetLastError(ERROR_DISK_FULL);
                return false;
            }
            written += part;
        }
    }
}

} // namespace quen::um::executables::updater
