#include "platform/replace_file_whole.hpp"

#include "platform/extended_length_path.hpp"
#include "platform/relative_open.hpp"
#include "platform/rename_by_handle.hpp"
#include "platform/unique_resource.hpp"

#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/xchar.h>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

constexpr DWORD copy_block_size = 1 << 20;
constexpr int name_attempts = 4;

// Delete access for the disposition and the rename; nobody else writes the
// file or takes its name away while it is being made.
constexpr DWORD new_file_access = GENERIC_WRITE | DELETE;
constexpr DWORD new_file_sharing = FILE_SHARE_READ;

// A name nobody can guess, so that nothing planted beforehand holds it, and
// two writers of one target never meet.
bool new_sibling_name(std::wstring_view name, std::wstring& sibling)
{
    std::uint64_t random = 0;
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof(random),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!NT_SUCCESS(status)) {
        SetLastError(RtlNtStatusToDosError(status));
        return false;
    }
    sibling = fmt::format(L"{}.{:016x}.part", name, random);
    return true;
}

// Created new by `create` (which gives an empty owner with the last error set
// on failure), and marked for removal before anything is written into it;
// `discard` removes a sibling that could not be marked.
unique_hfile create_sibling(std::wstring_view name, const std::function<unique_hfile(const std::wstring&)>& create,
                            const std::function<void(const std::wstring&)>& discard)
{
    for (int attempt = 1;; ++attempt) {
        std::wstring sibling;
        if (!new_sibling_name(name, sibling)) {
            return {};
        }
        unique_hfile file = create(sibling);
        if (file) {
            if (!set_delete_on_close(file.get(), true)) {
                const DWORD error = GetLastError();
                file.reset();
                discard(sibling);
                SetLastError(error);
                return {};
            }
            return file;
        }
        if ((GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) ||
            attempt == name_attempts) {
            return {};
        }
    }
}

// Every exit path before the rename closes the handle with the removal still
// asked for, a raise from `write` included.
bool fill_and_put_in_place(HANDLE file, const std::function<bool(HANDLE file)>& write,
                           const std::function<bool(HANDLE file)>& put_in_place)
{
    if (!write(file) || !FlushFileBuffers(file) || !set_delete_on_close(file, false)) {
        return false;
    }
    if (!put_in_place(file)) {
        const DWORD error = GetLastError();
        set_delete_on_close(file, true);
        SetLastError(error);
        return false;
    }
    return true;
}

} // namespace

bool replace_file_whole(const fs::path& target, const std::function<bool(HANDLE file)>& write)
{
    const fs::path absolute = fs::absolute(target);
    const fs::path folder = absolute.parent_path();
    const unique_hfile file = create_sibling(
        absolute.filename().native(),
        [&](const std::wstring& sibling) {
            return unique_hfile(CreateFileW(extended_length_path(folder / sibling).c_str(), new_file_access,
                                            new_file_sharing, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        },
        [&](const std::wstring& sibling) { DeleteFileW(extended_length_path(folder / sibling).c_str()); });
    return file && fill_and_put_in_place(file.get(), write,
                                         [&](HANDLE filled) { return replace_by_handle(filled, absolute); });
}

bool replace_entry_whole(HANDLE folder, std::wstring_view name, const std::function<bool(HANDLE file)>& write)
{
    const unique_hfile file = create_sibling(
        name,
        [&](const std::wstring& sibling) {
            return open_relative(folder, sibling, new_file_access, new_file_sharing, relative_disposition::create,
                                 FILE_NON_DIRECTORY_FILE);
        },
        [&](const std::wstring& sibling) {
            // Opened anew by name in the same folder, for the mark alone.
            const unique_hfile left = open_relative(folder, sibling, DELETE, share_everything,
                                                    relative_disposition::open, FILE_NON_DIRECTORY_FILE);
            if (left) {
                set_delete_on_close(left.get(), true);
            }
        });
    return file && fill_and_put_in_place(file.get(), write,
                                         [&](HANDLE filled) { return replace_by_handle_in(filled, folder, name); });
}

bool write_all(HANDLE file, const void* data, std::size_t size)
{
    const auto* next = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
        DWORD written = 0;
        if (!WriteFile(file, next, part, &written, nullptr)) {
            return false;
        }
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        next += written;
        size -= written;
    }
    return true;
}

bool copy_file_whole(const fs::path& source, const fs::path& target)
{
    const unique_hfile from(CreateFileW(extended_length_path(source).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    FILETIME last_write{};
    if (!from || !GetFileTime(from.get(), nullptr, nullptr, &last_write)) {
        return false;
    }
    std::vector<char> block(copy_block_size);
    return replace_file_whole(target, [&](HANDLE to) {
        for (;;) {
            DWORD read = 0;
            if (!ReadFile(from.get(), block.data(), copy_block_size, &read, nullptr)) {
                return false;
            }
            if (read == 0) {
                break;
            }
            if (!write_all(to, block.data(), read)) {
                return false;
            }
        }
        // Set after the last write, which would move it again.
        return SetFileTime(to, nullptr, nullptr, &last_write) != FALSE;
    });
}

} // namespace quen::um::executables::updater
