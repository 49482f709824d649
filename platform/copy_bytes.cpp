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
        DWORD written = 0;
        if (!WriteFile(to, buffer.data(), read, &written, nullptr)) {
            return false;
        }
        if (written != read) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
    }
}

} // namespace quen::um::executables::updater
