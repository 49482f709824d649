#include "platform/file_identity.hpp"

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <optional>

namespace quen::um::executables::updater {
namespace {

struct identity {
    DWORD volume;
    DWORD index_high;
    DWORD index_low;
    bool operator==(const identity&) const = default;
};

std::optional<identity> identity_of(const std::filesystem::path& path)
{
    // No access right is needed to read the identity, and folders open only
    // with backup semantics.
    const unique_hfile handle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle || !GetFileInformationByHandle(handle.get(), &info)) {
        return std::nullopt;
    }
    return identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

} // namespace

bool same_file_system_object(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const auto first = identity_of(a);
    return first && first == identity_of(b);
}

bool is_link(const std::filesystem::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace quen::um::executables::updater
