/*
 * Starts host programs from inside Wine and waits for the files they write. unix_path converts a
 * prefix path with Wine's wine_get_unix_file_name, found at run time, and start_unix_program turns
 * a host path into a Z: drive image and a quoted command line for start_process. wait_for_file and
 * wait_for_outcome poll with eventually until a marker file appears or the time-out passes.
 */
#include "testing/unix_program.hpp"

#include "platform/unique_resource.hpp"
#include "testing/child_process.hpp"
#include "testing/eventually.hpp"
#include "testing/file_bytes.hpp"

#include <windows.h>

#include <stdexcept>

#ifndef TARVENDO_SOURCE_DIR
#error "TARVENDO_SOURCE_DIR names the checkout, for the scripts the tests run"
#endif

namespace quen::um::executables::updater::test_support {
namespace {

using unix_file_name_fn = char*(__cdecl*)(const wchar_t*);

std::wstring widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end()); // the host paths here are ASCII
}

std::wstring quote(const std::string& argument)
{
    std::wstring quoted = L"\"";
    for (const char c : argument) {
        // Only double quotes are escaped: a"b becomes "a\"b".
        if (c == '"') {
            quoted += L'\\';
        }
        // Going through unsigned char keeps bytes above 127 at 128 to 255 instead of turning them
        // negative.
        quoted += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return quoted + L"\"";
}

} // namespace

std::string unix_path(const std::filesystem::path& path)
{
    const auto convert = reinterpret_cast<unix_file_name_fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // Outside Wine the export is missing, and this raises.
    if (convert == nullptr) {
        throw std::runtime_error("wine_get_unix_file_name is missing: not running under Wine");
    }
    // Wine hands the name back in a block of the process heap.
    const unique_process_heap_block converted(convert(std::filesystem::absolute(path).c_str()));
    if (!converted) {
        throw std::runtime_error("no host path for " + path.string());
    }
    return std::string(static_cast<const char*>(converted.get()));
}

void start_unix_program(const std::string& program, const std::vector<std::string>& arguments)
{
    std::wstring image = L"Z:" + widen(program);
    for (auto& c : image) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    std::wstring command_line = quote(program);
    for (const auto& argument : arguments) {
        command_line += L" " + quote(argument);
    }
    // A host program gives no handle that tells its end; what it writes does.
    (void)start_process(image, command_line);
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout)
{
    std::error_code ec;
    // Errors from exists count as the file not being there yet.
    return eventually([&] { return std::filesystem::exists(path, ec); }, timeout);
}

std::string wait_for_outcome(const std::filesystem::path& done, const std::filesystem::path& failed,
                             std::chrono::milliseconds timeout, const std::string& what)
{
    std::error_code ec;
    const auto exists = [&](const std::filesystem::path& path) { return std::filesystem::exists(path, ec); };
    if (!eventually([&] { return exists(done) || exists(failed); }, timeout)) {
        throw std::runtime_error(what + ": no answer from the host program in time");
    }
    // When both files exist, failure wins.
    if (exists(failed)) {
        throw std::runtime_error(what + " failed: " + file_bytes(failed));
    }
    return file_bytes(done);
}

std::string host_script(const std::string& name)
{
    // The macro is a string literal, joined to "/testing/" at compile time.
    return TARVENDO_SOURCE_DIR "/testing/" + name;
}

} // namespace quen::um::executables::updater::test_support
