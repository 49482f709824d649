/*
 * Registers a URL scheme under HKEY_CLASSES_ROOT so that opening a URL of it starts the updater
 * with that URL after "-u". register_url_protocol writes the scheme key's display name and its
 * empty "URL Protocol" marker, then creates the shell\open\command subkey, whose default value is
 * the command line built by url_protocol_open_command.
 */
#include "install/url_protocol.hpp"

#include "branding/product_names.hpp"
#include "platform/unique_resource.hpp"

#include <windows.h>

#include <filesystem>

namespace quen::um::executables::updater {
namespace {

unique_hkey create_key(HKEY parent, const wchar_t* path)
{
    unique_hkey key;
    // Opens the key if it exists and creates it otherwise, so a second registration rewrites the
    // same values.
    RegCreateKeyExW(parent, path, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr);
    return key;
}

// A failed write is passed over: the protocol is registered again on every
// elevated start.
void set_string(HKEY key, const wchar_t* name, const std::wstring& data)
{
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

} // namespace

std::wstring url_protocol_open_command(const std::wstring& installation_folder)
{
    const auto updater = std::filesystem::path(installation_folder) / updater_image_name;
    // For the folder "C:\T" this gives "C:\T\tarvendo-updater.exe" in double quotes, then -u "%1".
    // The shell puts the activated URL in place of %1.
    return L"\"" + updater.native() + L"\" -u \"%1\"";
}

void register_url_protocol(const std::wstring& installation_folder)
{
    const auto key = create_key(HKEY_CLASSES_ROOT, url_protocol_scheme);
    set_string(key.get(), nullptr, std::wstring(L"URL:") + url_protocol_scheme);
    set_string(key.get(), L"URL Protocol", L"");
    const auto command = create_key(key.get(), L"shell\\open\\command");
    set_string(command.get(), nullptr, url_protocol_open_command(installation_folder));
}

} // namespace quen::um::executables::updater
