#include "platform/open_as_itself.hpp"

#include "platform/final_path.hpp"
#include "platform/relative_open.hpp"
#include "platform/reparse_link.hpp"

#include <winternl.h>

#include <optional>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// Whether what the handle opened is a link, a folder or a file with another
// name as well.
bool handle_is_unsafe(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        return true;
    }
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || information.nNumberOfLinks > 1 ||
        opened_entry_is_link(handle);
}

fs::path normal(const fs::path& path)
{
    std::error_code ignored;
    const fs::path full = fs::absolute(path, ignored);
    fs::path result = (full.empty() ? path : full).lexically_normal();
    if (!result.has_filename() && result.has_relative_path()) {
        result = result.parent_path(); // a trailing separator
    }
    return result;
}

// The parts of `path` below `base`, or no value when it does not lie below.
std::optional<fs::path> part_below(const fs::path& base, const fs::path& path)
{
    const fs::path relative = normal(path).lexically_relative(normal(base));
    if (relative.empty() || *relative.begin() == L"..") {
        return std::nullopt;
    }
    return relative;
}

} // namespace

bool has_other_hard_links(const fs::path& path)
{
    const unique_hfile handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    return handle && GetFileInformationByHandle(handle.get(), &information) && information.nNumberOfLinks > 1;
}

bool reparse_point_below(const fs::path& base, const fs::path& path)
{
    const auto below = part_below(base, path);
    if (!below) {
        return true;
    }
    fs::path on_the_way = normal(base);
    for (const fs::path& part : *below) {
        if (part.empty() || part == L".") {
            continue;
        }
        on_the_way /= part;
        if (path_is_link(on_the_way)) {
            return true;
        }
    }
    return false;
}

bool create_folders_refusing_links(const fs::path& base, const fs::path& folder)
{
    const auto below = part_below(base, folder);
    if (!below) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return false;
    }
    fs::path on_the_way = normal(base);
    for (const fs::path& part : *below) {
        if (part.empty() || part == L".") {
            continue;
        }
        on_the_way /= part;
        if (!CreateDirectoryW(on_the_way.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
        if (path_is_link(on_the_way)) {
            SetLastError(ERROR_CANT_ACCESS_FILE);
            return false;
        }
    }
    return true;
}

unique_hfile open_file_as_itself(const fs::path& path, DWORD access, DWORD share, DWORD disposition)
{
    if (path_is_link(path)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return {};
    }
    const bool may_create = disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS || disposition == CREATE_NEW;
    const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    const auto open = [&](DWORD how) {
        return unique_hfile(CreateFileW(path.c_str(), access, share, nullptr, how,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    };
    unique_hfile handle;
    if (may_create && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // A file is only ever created new: Wine shows a host link to nothing
        // as no file at all, and an open that may create would create its
        // target, while a create of a new file fails on any link.
        handle = open(CREATE_NEW);
        if (!handle && disposition != CREATE_NEW &&
            (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
            handle = open(OPEN_EXISTING); // made meanwhile, or a link to nothing (which this cannot open)
        }
    } else {
        // A truncation through the open itself would happen before the
        // handle can be looked at.
        handle = open(disposition == CREATE_NEW ? CREATE_NEW : OPEN_EXISTING);
    }
    if (!handle) {
        return {};
    }
    if (handle_is_unsafe(handle.get()) || path_is_link(path) || !handle_names_path(handle.get(), path)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return {};
    }
    if (truncate) {
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(handle.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle.get())) {
            return {};
        }
    }
    return handle;
}

namespace {

bool same_text(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring without_trailing_separator(std::wstring path)
{
    while (path.size() > 3 && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

// Asked of the folder's handle now, not of its name when it was opened: the
// entry must lie in the folder that is held, whatever that folder is called
// by now, and carry its own name there.
bool names_its_place(HANDLE handle, const folder_opened_as_itself& folder, const std::wstring& name)
{
    const auto own = final_path_of(handle);
    const auto folder_now = final_path_of(folder.handle.get());
    return own && folder_now && same_text(*own, (fs::path(*folder_now) / name).native());
}

// Made new when missing, so that nothing is created through a link to
// nothing (which a create of a new entry refuses); opened otherwise.
unique_hfile open_or_make_relative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                                   bool may_create, ULONG options)
{
    if (may_create) {
        unique_hfile made = open_relative(folder, name, access, share, relative_disposition::create, options);
        if (made || (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)) {
            return made;
        }
    }
    return open_relative(folder, name, access, share, relative_disposition::open, options);
}

constexpr DWORD folder_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD folder_share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<folder_opened_as_itself> refuse_unless_plain_folder(unique_hfile handle, const fs::path& path,
                                                                  std::optional<std::wstring> final_path)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        opened_entry_is_link(handle.get()) || path_is_link(path) ||
        !final_path) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return std::nullopt;
    }
    return folder_opened_as_itself{std::move(handle), path, without_trailing_separator(std::move(*final_path))};
}

} // namespace

std::optional<folder_opened_as_itself> open_folder_as_itself(const fs::path& path, bool create)
{
    if (path_is_link(path)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return std::nullopt;
    }
    if (create && !CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return std::nullopt;
    }
    unique_hfile handle(CreateFileW(path.c_str(), folder_access, folder_share, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
        return std::nullopt;
    }
    if (!handle_names_path(handle.get(), path)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return std::nullopt;
    }
    auto final_path = final_path_of(handle.get());
    return refuse_unless_plain_folder(std::move(handle), path, std::move(final_path));
}

std::optional<folder_opened_as_itself> open_folder_as_itself_in(const folder_opened_as_itself& parent,
                                                                const std::wstring& name, bool create)
{
    unique_hfile handle =
        open_or_make_relative(parent.handle.get(), name, folder_access, folder_share, create, FILE_DIRECTORY_FILE);
    if (!handle) {
        return std::nullopt;
    }
    if (!names_its_place(handle.get(), parent, name)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return std::nullopt;
    }
    auto final_path = final_path_of(handle.get());
    return refuse_unless_plain_folder(std::move(handle), parent.path / name, std::move(final_path));
}

unique_hfile open_file_as_itself_in(const folder_opened_as_itself& folder, const std::wstring& name, DWORD access,
                                    DWORD share, DWORD disposition)
{
    const bool may_create = disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS || disposition == CREATE_NEW;
    unique_hfile handle;
    if (disposition == CREATE_NEW) {
        handle = open_relative(folder.handle.get(), name, access, share, relative_disposition::create, FILE_NON_DIRECTORY_FILE);
    } else {
        // A truncation through the open itself would happen before the
        // handle can be looked at.
        handle = open_or_make_relative(folder.handle.get(), name, access, share, may_create, FILE_NON_DIRECTORY_FILE);
    }
    if (!handle) {
        return {};
    }
    if (handle_is_unsafe(handle.get()) || !names_its_place(handle.get(), folder, name)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return {};
    }
    if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(handle.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle.get())) {
            return {};
        }
    }
    return handle;
}

} // namespace quen::um::executables::updater
