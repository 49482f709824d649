/*
 * Finds a resource by numeric identifier and type in a module and returns a view of its bytes in
 * the loaded image, or no value when it is missing, empty, or cannot be loaded or locked.
 */
#include "platform/resource_bytes.hpp"

namespace quen::um::executables::updater {

std::optional<std::span<const std::byte>> find_resource_bytes(HMODULE module, WORD identifier, const wchar_t* type)
{
    const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(identifier), type);
    if (found == nullptr) {
        return std::nullopt;
    }
    const DWORD size = SizeofResource(module, found);
    // A size of zero skips the load, so an empty resource also gives no value.
    const HGLOBAL loaded = size == 0 ? nullptr : LoadResource(module, found);
    const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
    if (bytes == nullptr) {
        return std::nullopt;
    }
    return std::span<const std::byte>(static_cast<const std::byte*>(bytes), size);
}

} // namespace quen::um::executables::updater
