#include "platform/staging_area.hpp"

#include "platform/remove_tree.hpp"

#include <fmt/xchar.h>
#include <sddl.h>

#include <atomic>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t lock_file_name[] = L"lock";

std::atomic<unsigned> area_counter{0};

void remove_quietly(const fs::path& path) noexcept
{
    try {
        remove_tree(path);
    } catch (const std::exception&) {
        // What could not go (a file still held, a link that cannot be removed
        // without reaching its target) stays; the next clean-up tries again.
    }
}

void remove_leftovers(const fs::path& root) noexcept
{
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path lock = it->path() / lock_file_name;
        unique_hfile probe(CreateFileW(lock.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!probe && GetLastError() == ERROR_SHARING_VIOLATION) {
            continue; // a live transaction of another process
        }
        probe.reset();
        remove_quietly(it->path());
    }
}

// Elevated, the folders get a descriptor that keeps every other user out;
// otherwise they inherit what their place gives.
class folder_security {
public:
    folder_security() noexcept
    {
        if (!process_is_elevated()) {
            return;
        }
        descriptor_ = administrators_only_security_descriptor();
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = descriptor_.get();
        attributes_.bInheritHandle = FALSE;
    }
    // False when an elevated process could not build its descriptor: staging
    // in a folder that others can write is what it must not do.
    bool usable() const noexcept { return !process_is_elevated() || descriptor_; }
    SECURITY_ATTRIBUTES* get() noexcept { return descriptor_ ? &attributes_ : nullptr; }

private:
    unique_hlocal descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

} // namespace

staging_area::staging_area(fs::path root) : root_(std::move(root))
{
    folder_security security;
    if (!root_.is_absolute()) {
        error_ = root_.empty() ? ERROR_PATH_NOT_FOUND : ERROR_BAD_PATHNAME;
        return;
    }
    if (!security.usable()) {
        error_ = ERROR_ACCESS_DENIED;
        return;
    }
    if (!CreateDirectoryW(root_.c_str(), security.get()) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error_ = GetLastError();
        return;
    }
    remove_leftovers(root_);
    for (int attempt = 0; attempt < 3 && !lock_; ++attempt) {
        folder_ = root_ / fmt::format(L"{}-{}-{}", GetCurrentProcessId(), GetTickCount64(), ++area_counter);
        if (!CreateDirectoryW(folder_.c_str(), security.get())) {
            error_ = GetLastError();
            continue;
        }
        folder_handle_.reset(CreateFileW(folder_.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!folder_handle_) {
            error_ = GetLastError();
            RemoveDirectoryW(folder_.c_str());
            continue;
        }
        // Closing the lock deletes it, also when the process dies, which is
        // what marks the folder as left over.
        const fs::path lock = folder_ / lock_file_name;
        lock_.reset(CreateFileW(lock.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (!lock_) {
            error_ = GetLastError();
            folder_handle_.reset();
            remove_quietly(folder_);
        }
    }
    if (!lock_) {
        folder_.clear();
    }
}

staging_area::~staging_area()
{
    release();
}

fs::path staging_area::new_path(std::wstring_view suffix)
{
    return folder_ / fmt::format(L"{}.{}", ++files_, suffix);
}

void staging_area::release() noexcept
{
    if (folder_.empty()) {
        return;
    }
    lock_.reset();
    folder_handle_.reset();
    remove_quietly(folder_);
    folder_.clear();
    // Only when empty: another transaction may be staging beside this one.
    RemoveDirectoryW(root_.c_str());
}

bool process_is_elevated() noexcept
{
    unique_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return false;
    }
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &returned) &&
        elevation.TokenIsElevated != 0;
}

unique_hlocal administrators_only_security_descriptor() noexcept
{
    // Protected (P), so nothing from the folder above is inherited; both
    // entries pass to files and folders created inside (OICI).
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
        return {};
    }
    return unique_hlocal(descriptor);
}

} // namespace quen::um::executables::updater
