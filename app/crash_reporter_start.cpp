#include "app/crash_reporter_start.hpp"

#include "app/build_settings.hpp"
#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "branding/product_names.hpp"
#include "crash_reporting/log_message.hpp"
#include "platform/resource_bytes.hpp"
#include "platform/entry_exists.hpp"
#include "platform/replace_file_whole.hpp"
#include "platform/text_encoding.hpp"

#include <fmt/format.h>

#include <objbase.h>

#include <array>
#include <map>
#include <system_error>
#include <vector>

namespace quen::um::executables::updater {
namespace {

bool extract_handler(HINSTANCE module, const std::filesystem::path& handler)
{
    const auto bytes = find_resource_bytes(module, crash_handler_resource_id, crash_handler_resource_type);
    if (!bytes) {
        return false;
    }
    // The handler's own name appears only once the whole file is written: a
    // file cut short there would count as present and be used for ever. A
    // write that fails (a full disk) leaves nothing behind either.
    return replace_file_whole(handler,
                              [&bytes](HANDLE file) { return write_all(file, bytes->data(), bytes->size()); });
}

} // namespace

std::optional<std::filesystem::path> crash_handler_path()
{
    std::array<wchar_t, MAX_PATH> module_path{};
    const DWORD length = GetModuleFileNameW(nullptr, module_path.data(), static_cast<DWORD>(module_path.size()));
    // A full buffer means a cut path; its "folder" would be some parent of
    // the real one, where no handler belongs.
    if (length == 0 || length >= module_path.size()) {
        return std::nullopt;
    }
    return std::filesystem::path(module_path.data()).replace_filename(crash_handler_file_name);
}

std::string format_guid_annotation(HRESULT creation, const GUID& guid)
{
    if (FAILED(creation)) {
        return "00000000-0000-0000-0000-000000000000";
    }
    return fmt::format("{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                       guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

bool crash_handler_log_message(int severity, const char*, int, std::size_t, const std::string& message)
{
    spdlog::level::level_enum level = spdlog::level::off;
    switch (severity) {
    case crash_reporting::log_warning:
        level = spdlog::level::warn;
        break;
    case crash_reporting::log_error:
    case crash_reporting::log_error_report:
        level = spdlog::level::err;
        break;
    case crash_reporting::log_fatal:
        level = spdlog::level::critical;
        break;
    default:
        return true;
    }
    // As the library passes it, its prefix and its own line end included, so
    // that the log file shows an empty line after each such message.
    // The hook runs on the library's own threads, where an exception that
    // got out would end the process; a message that cannot be logged is lost.
    try {
        get_logger(crash_handler_logger_name)->log(level, "{}", message);
    } catch (...) {
    }
    return true;
}

int initialize_crash_handler(HINSTANCE module, crash_reporter_client& client, std::string_view database_name)
{
    return initialize_crash_handler(module, client, database_name, crash_collection_host);
}

// Steps: the handler beside the executable (written from the resource when
// missing), the annotations, the log hook, the database in the product's
// temporary folder with uploads enabled, then the handler's start and the
// wait for it. Nothing but an undecidable existence test raises.
int initialize_crash_handler(HINSTANCE module, crash_reporter_client& client, std::string_view database_name,
                             std::string_view collection_host)
{
    const std::optional<std::filesystem::path> handler = crash_handler_path();
    if (!handler) {
        return crash_handler_extraction_failed;
    }
    if (!entry_exists(*handler) && !extract_handler(module, *handler)) {
        return crash_handler_extraction_failed;
    }

    GUID guid{};
    const HRESULT created = CoCreateGuid(&guid);
    const std::map<std::string, std::string> annotations{
        {"format", "minidump"},
        {"guid", format_guid_annotation(created, guid)},
        {"product", to_narrow_string(product_display_name)},
        {"version", to_narrow_string(std::wstring(build_revision))},
    };
    const std::vector<std::string> arguments{"--no-rate-limit"};

    // Installed for the rest of the process, whatever follows.
    crash_reporting::set_log_message_handler(&crash_handler_log_message);

    const std::string url = fmt::format("https://{}.{}/post/bp/crash/crashpad.php", database_name, collection_host);

    // Elevated, a temporary folder that the user folder rule refuses counts
    // as none: nothing is written there.
    std::filesystem::path database_folder;
    try {
        database_folder = get_product_temp_path();
    } catch (const std::exception&) {
        return crash_handler_no_temp_directory;
    }

    {
        const auto database = crash_reporting::crash_report_database::initialize(database_folder);
        if (!database) {
            return crash_handler_no_database;
        }
        crash_reporting::crash_report_settings* const settings = database->get_settings();
        if (settings == nullptr) {
            return crash_handler_no_settings;
        }
        settings->set_uploads_enabled(true);
    }

    if (!client.start_handler(*handler, database_folder, database_folder, url, annotations, arguments, true, true,
                              {})) {
        return crash_handler_start_failed;
    }
    if (!client.wait_for_handler_start(INFINITE)) {
        return crash_handler_wait_failed;
    }
    return crash_handler_started;
}

} // namespace quen::um::executables::updater
