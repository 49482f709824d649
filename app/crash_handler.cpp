#include "app/crash_handler.hpp"

#include "platform/entry_exists.hpp"

#include <array>
#include <fstream>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

bool extract_handler(HINSTANCE module, const std::filesystem::path& handler)
{
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(crash_handler_resource_id),
                                         crash_handler_resource_type);
    if (resource == nullptr) {
        return false;
    }
    const DWORD size = SizeofResource(module, resource);
    const HGLOBAL loaded = size == 0 ? nullptr : LoadResource(module, resource);
    const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
    if (bytes == nullptr) {
        return false;
    }
    // The handler's own name appears only once the whole file is written: a
    // file cut short there would count as present and be used for ever.
    std::filesystem::path partial = handler;
    partial += L".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::out | std::ios::trunc);
        out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        out.flush();
        if (!out) {
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, handler, error);
    return !error;
}

} // namespace

std::filesystem::path crash_handler_path()
{
    std::array<wchar_t, MAX_PATH> module_path{};
    (void)GetModuleFileNameW(nullptr, module_path.data(), static_cast<DWORD>(module_path.size()));
    return std::filesystem::path(module_path.data()).replace_filename(crash_handler_file_name);
}

int initialize_crash_handler(HINSTANCE module, crash_reporter_client& client, std::string_view database_name)
{
    (void)client;
    (void)database_name;
    const std::filesystem::path handler = crash_handler_path();
    if (!entry_exists(handler) && !extract_handler(module, handler)) {
        return crash_handler_extraction_failed;
    }
    // The crash library is not part of this build yet, so no handler can be
    // started: say so instead of claiming a connected client.
    return crash_handler_start_failed;
}

} // namespace quen::um::executables::updater
