#include "crash_reporting/report_database.hpp"

#include "crash_reporting/log_message.hpp"
#include "crash_reporting/trusted_location.hpp"
#include "platform/unlinked_file.hpp"

#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <system_error>

namespace quen::um::executables::updater::crash_reporting {
namespace {

constexpr const wchar_t* dump_extension = L".dmp";
constexpr const wchar_t* annotations_extension = L".annotations";

bool make_plain_folder(const std::filesystem::path& folder)
{
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        TARVENDO_CRASH_LOG(log_error, "CreateDirectory failed: " + std::to_string(GetLastError()));
        return false;
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        TARVENDO_CRASH_LOG(log_error, "database folder is not a folder");
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        TARVENDO_CRASH_LOG(log_error, "database folder is a junction or symbolic link; refused");
        return false;
    }
    return true;
}

// Creation time first, so that names sort oldest first; the GUID keeps two
// reports of one instant apart.
std::wstring new_report_id()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    GUID guid{};
    (void)CoCreateGuid(&guid); // a failed GUID still leaves the time to tell reports apart
    wchar_t text[80];
    std::swprintf(text, std::size(text), L"%08lx%08lx-%08lx%04hx%04hx%02x%02x%02x%02x%02x%02x%02x%02x",
                  now.dwHighDateTime, now.dwLowDateTime, guid.Data1, guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                  guid.Data4[7]);
    return text;
}

void put_length(std::string& out, std::size_t length)
{
    const auto value = static_cast<std::uint32_t>(length);
    out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

std::optional<std::string> take_field(const std::string& in, std::size_t& at)
{
    std::uint32_t length = 0;
    if (in.size() - at < sizeof(length)) {
        return std::nullopt;
    }
    std::memcpy(&length, in.data() + at, sizeof(length));
    at += sizeof(length);
    if (in.size() - at < length) {
        return std::nullopt;
    }
    std::string field = in.substr(at, length);
    at += length;
    return field;
}

// A report's files are only ever the database's own: a junction, symbolic or
// hard link that a program of the user planted in the folder (which the user
// may write, while the handler may run elevated) is neither read, uploaded
// nor removed, since each would reach the file it points to.
bool is_plain_report_file(const std::filesystem::path& path)
{
    return open_unlinked_file(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              OPEN_EXISTING)
        .is_valid();
}

} // namespace

crash_report_database::crash_report_database(std::filesystem::path folder)
    : folder_(std::move(folder)), reports_(folder_ / L"reports"), settings_(folder_ / L"settings.dat")
{
}

std::unique_ptr<crash_report_database> crash_report_database::initialize(const std::filesystem::path& folder)
{
    if (folder.empty() || !folder.is_absolute()) {
        TARVENDO_CRASH_LOG(log_error, "database folder must be an absolute path");
        return nullptr;
    }
    std::unique_ptr<crash_report_database> database(new crash_report_database(folder));
    if (!make_plain_folder(database->folder_) || !make_plain_folder(database->reports_)) {
        return nullptr;
    }
    return database;
}

std::optional<crash_report_database::new_report> crash_report_database::create_report()
{
    new_report report;
    report.id = new_report_id();
    report.dump = reports_ / (report.id + dump_extension);
    if (reparse_point_below(folder_, report.dump)) {
        TARVENDO_CRASH_LOG(log_error, "the reports folder has become a junction or symbolic link; refused");
        return std::nullopt;
    }
    // CREATE_NEW never opens what is already there, a planted link included.
    report.file.reset(CreateFileW(report.dump.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!report.file) {
        TARVENDO_CRASH_LOG(log_error, "cannot create a report file: " + std::to_string(GetLastError()));
        return std::nullopt;
    }
    return report;
}

bool crash_report_database::finish_report(const new_report& report, const annotation_map& annotations)
{
    std::string content;
    for (const auto& [key, value] : annotations) {
        put_length(content, key.size());
        content += key;
        put_length(content, value.size());
        content += value;
    }
    const std::filesystem::path final_name = reports_ / (report.id + annotations_extension);
    const std::filesystem::path partial = reports_ / (report.id + annotations_extension + L".partial");
    unique_hfile file;
    if (!reparse_point_below(folder_, partial)) {
        file.reset(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    }
    DWORD written = 0;
    const bool stored = file && WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                                          nullptr) &&
                        written == content.size() && FlushFileBuffers(file.get());
    file.reset(); // closed before the rename
    if (!stored || !MoveFileExW(partial.c_str(), final_name.c_str(), MOVEFILE_WRITE_THROUGH)) {
        TARVENDO_CRASH_LOG(log_error, "cannot write a report's annotations: " + std::to_string(GetLastError()));
        DeleteFileW(partial.c_str());
        return false;
    }
    return true;
}

std::vector<stored_report> crash_report_database::complete_reports() const
{
    std::vector<stored_report> reports;
    std::error_code error;
    for (std::filesystem::directory_iterator it(reports_, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::path& annotations = it->path();
        if (annotations.extension() != annotations_extension) {
            continue;
        }
        stored_report report{annotations.stem().wstring(), annotations, annotations};
        report.dump.replace_extension(dump_extension);
        if (is_plain_report_file(report.annotations) && is_plain_report_file(report.dump)) {
            reports.push_back(std::move(report));
        }
    }
    std::sort(reports.begin(), reports.end(),
              [](const stored_report& a, const stored_report& b) { return a.id < b.id; });
    return reports;
}

std::optional<annotation_map> crash_report_database::read_annotations(const stored_report& report)
{
    const unique_hfile file = open_unlinked_file(report.annotations, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (!file) {
        return std::nullopt;
    }
    std::string content;
    char block[4096];
    for (DWORD read = 0;;) {
        if (!ReadFile(file.get(), block, sizeof block, &read, nullptr)) {
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        content.append(block, read);
    }
    annotation_map annotations;
    std::size_t at = 0;
    while (at < content.size()) {
        auto key = take_field(content, at);
        auto value = key ? take_field(content, at) : std::nullopt;
        if (!value) {
            return std::nullopt;
        }
        annotations.emplace(std::move(*key), std::move(*value));
    }
    return annotations;
}

bool crash_report_database::remove_report(const stored_report& report)
{
    if (!is_plain_report_file(report.annotations) || !is_plain_report_file(report.dump)) {
        TARVENDO_CRASH_LOG(log_error, "a report file is a link; it is not removed");
        return false;
    }
    // The annotations go first: without them the dump no longer counts as a
    // report, so a failure between the two never uploads it twice.
    const bool annotations_gone = DeleteFileW(report.annotations.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    const bool dump_gone = DeleteFileW(report.dump.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    return annotations_gone && dump_gone;
}

} // namespace quen::um::executables::updater::crash_reporting
