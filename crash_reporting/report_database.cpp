/*
 * Keeps crash reports as file pairs in a reports folder: a minidump, plus an annotations file
 * whose presence marks the report complete. Both folders stay open as handles for the object's
 * lifetime, and every file is created, listed, read and deleted relative to those handles rather
 * than by path. A writer calls create_report, fills the returned dump handle, then calls
 * finish_report, which writes the annotations under a temporary name and renames them into place.
 * Readers call complete_reports, then read_dump and read_annotations for each report, and
 * remove_report once it is uploaded. Annotations are stored as length-prefixed key and value
 * pairs.
 */
#include "crash_reporting/report_database.hpp"

#include "crash_reporting/log_message.hpp"
#include "platform/folder_entries.hpp"
#include "platform/rename_by_handle.hpp"
#include "platform/open_as_itself.hpp"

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

std::optional<folder_opened_as_itself> open_database_folder(const std::filesystem::path& folder)
{
    auto opened = open_folder_as_itself(folder, true);
    if (!opened) {
        // The message treats ERROR_CANT_ACCESS_FILE as a refusal of a link or non-folder; any
        // other code is logged as a number.
        TARVENDO_CRASH_LOG(log_error, GetLastError() == ERROR_CANT_ACCESS_FILE
                                          ? "database folder is a junction or symbolic link, or no folder; refused"
                                          : "cannot open the database folder: " + std::to_string(GetLastError()));
    }
    return opened;
}

std::optional<folder_opened_as_itself> open_reports_folder(const folder_opened_as_itself& database)
{
    // Opened by name relative to the database folder's handle rather than by path, so this open
    // and the held parent refer to the same folder.
    auto opened = open_folder_as_itself_in(database, L"reports", true);
    if (!opened) {
        TARVENDO_CRASH_LOG(log_error, GetLastError() == ERROR_CANT_ACCESS_FILE
                                          ? "reports folder is a junction or symbolic link, or no folder; refused"
                                          : "cannot open the reports folder: " + std::to_string(GetLastError()));
    }
    return opened;
}

bool delete_by_handle(HANDLE file)
{
    // Marking the disposition deletes the file only once every handle to it is closed, which here
    // happens when the caller's unique_hfile goes out of scope.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition));
}

// Creation time first, so that names sort oldest first; the GUID keeps two
// reports of one instant apart.
std::wstring new_report_id()
{
    // The time's high and low words each take eight hex digits with leading zeros, so plain string
    // comparison orders ids by time. The whole id is 16 time digits, a dash and 32 GUID digits, 49
    // characters in all, well inside the 80-character buffer.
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

// Writes the length as four bytes in the machine's byte order; take_field reads them back the same
// way.
void put_length(std::string& out, std::size_t length)
{
    const auto value = static_cast<std::uint32_t>(length);
    out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Reads one length-prefixed field at at and advances past it. Both checks compare with what
// remains, so at never passes in.size() and the subtraction cannot wrap. Example: with 6 bytes and
// a stored length of 3, the length takes 4 bytes, leaving 2, so the field is refused.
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

std::optional<std::string> read_report_file(const folder_opened_as_itself& reports, const std::filesystem::path& file)
{
    // Shares read only, so the open fails while another handle has the file open for writing.
    const unique_hfile handle =
        open_file_as_itself_in(reports, file.filename().native(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (!handle) {
        return std::nullopt;
    }
    std::string content;
    char block[4096];
    // ReadFile succeeding with zero bytes marks the end of the file; a failure part way through
    // discards everything read so far.
    for (DWORD read = 0;;) {
        if (!ReadFile(handle.get(), block, sizeof block, &read, nullptr)) {
            return std::nullopt;
        }
        if (read == 0) {
            return content;
        }
        content.append(block, read);
    }
}

} // namespace

crash_report_database::crash_report_database(folder_opened_as_itself folder, folder_opened_as_itself reports)
    : folder_(std::move(folder)), reports_(std::move(reports)), settings_(folder_, L"settings.dat")
{
}

std::unique_ptr<crash_report_database> crash_report_database::initialize(const std::filesystem::path& folder)
{
    // Checked before anything is opened, so a relative or empty path touches no folder.
    if (folder.empty() || !folder.is_absolute()) {
        TARVENDO_CRASH_LOG(log_error, "database folder must be an absolute path");
        return nullptr;
    }
    auto opened = open_database_folder(folder);
    if (!opened) {
        return nullptr;
    }
    auto reports = open_reports_folder(*opened);
    if (!reports) {
        return nullptr;
    }
    // Uses plain new because the constructor is private, which std::make_unique could not call.
    return std::unique_ptr<crash_report_database>(new crash_report_database(std::move(*opened), std::move(*reports)));
}

std::optional<crash_report_database::new_report> crash_report_database::create_report()
{
    new_report report;
    report.id = new_report_id();
    const std::wstring name = report.id + dump_extension;
    // Kept for the caller; the file itself is opened relative to the reports handle, not through
    // this path.
    report.dump = reports_.path / name;
    // A new file only: what is already there, a planted link included, is
    // never opened.
    report.file = open_file_as_itself_in(reports_, name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    if (!report.file) {
        TARVENDO_CRASH_LOG(log_error, "cannot create a report file: " + std::to_string(GetLastError()));
        return std::nullopt;
    }
    return report;
}

bool crash_report_database::finish_report(const new_report& report, const annotation_map& annotations)
{
    std::string content;
    // The map iterates in key order, so equal maps produce equal bytes. An empty map gives an
    // empty file, which read_annotations turns back into an empty map.
    for (const auto& [key, value] : annotations) {
        put_length(content, key.size());
        content += key;
        put_length(content, value.size());
        content += value;
    }
    const std::wstring final_name = report.id + annotations_extension;
    const unique_hfile file =
        open_file_as_itself_in(reports_, final_name + L".partial", GENERIC_WRITE | DELETE, 0, CREATE_NEW);
    DWORD written = 0;
    // A short write counts as failure, and the data is flushed before the final name appears.
    const bool stored = file && WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                                          nullptr) &&
                        written == content.size() && FlushFileBuffers(file.get());
    // The rename goes by handle into the reports folder, so the file that was written is the one
    // that gets the final name.
    if (!stored || !rename_by_handle_in(file.get(), reports_.handle.get(), final_name)) {
        TARVENDO_CRASH_LOG(log_error, "cannot write a report's annotations: " + std::to_string(GetLastError()));
        if (file) {
            // The partial file is marked and goes away when file closes at return, so no stray
            // .partial is left behind.
            delete_by_handle(file.get());
        }
        return false;
    }
    return true;
}

std::vector<stored_report> crash_report_database::complete_reports() const
{
    std::vector<stored_report> reports;
    // Opening by name relative to the reports handle is what refuses a link or a second name of
    // another file; attribute access with every share flag asks for as little as possible.
    const auto is_plain_report_file = [this](const std::filesystem::path& file) {
        return open_file_as_itself_in(reports_, file.filename().native(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING)
            .is_valid();
    };
    // A listing of its own: a handle that has been listed once may keep
    // what it read then (Wine's does).
    const unique_hfile listing(ReOpenFile(reports_.handle.get(), FILE_LIST_DIRECTORY,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          FILE_FLAG_BACKUP_SEMANTICS));
    if (!listing) {
        TARVENDO_CRASH_LOG(log_error, "cannot list the reports folder: " + std::to_string(GetLastError()));
        return reports;
    }
    for_each_name_in_open_folder(listing.get(), [&](const std::wstring& name) {
        const std::filesystem::path annotations = reports_.path / name;
        // Only final annotation files count: for X.annotations.partial the extension is .partial,
        // so unfinished writes are skipped.
        if (annotations.extension() != annotations_extension) {
            return;
        }
        // The stem is the id. dump starts as the annotations path and then has its extension
        // swapped, so X.annotations pairs with X.dmp.
        stored_report report{annotations.stem().wstring(), annotations, annotations};
        report.dump.replace_extension(dump_extension);
        // Both files must pass, so a report whose dump is missing or is a link is left out.
        if (is_plain_report_file(report.annotations) && is_plain_report_file(report.dump)) {
            reports.push_back(std::move(report));
        }
    });
    // Ids begin with the creation time in fixed-width hex, so this string order puts the oldest
    // first.
    std::sort(reports.begin(), reports.end(),
              [](const stored_report& a, const stored_report& b) { return a.id < b.id; });
    return reports;
}

std::optional<std::string> crash_report_database::read_dump(const stored_report& report) const
{
    auto bytes = read_report_file(reports_, report.dump);
    // An empty dump, such as one whose writer closed the file without writing, is treated as
    // unreadable.
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<annotation_map> crash_report_database::read_annotations(const stored_report& report) const
{
    const auto bytes = read_report_file(reports_, report.annotations);
    if (!bytes) {
        return std::nullopt;
    }
    const std::string& content = *bytes;
    annotation_map annotations;
    std::size_t at = 0;
    // Fields come in key-then-value pairs. A key without a value, or any field cut short, rejects
    // the whole file. A repeated key keeps its first value, because emplace does not overwrite.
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

bool crash_report_database::remove_report(const stored_report& report) const
{
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const unique_hfile annotations =
        open_file_as_itself_in(reports_, report.annotations.filename().native(), DELETE, share, OPEN_EXISTING);
    const unique_hfile dump =
        open_file_as_itself_in(reports_, report.dump.filename().native(), DELETE, share, OPEN_EXISTING);
    // Both files are opened before either is marked, so a report with one bad file is left whole.
    if (!annotations || !dump) {
        TARVENDO_CRASH_LOG(log_error, "a report file is a link or gone; it is not removed");
        return false;
    }
    // The annotations go first: without them the dump no longer counts as a
    // report, so a failure between the two never uploads it twice.
    const bool annotations_gone = delete_by_handle(annotations.get());
    const bool dump_gone = delete_by_handle(dump.get());
    // Deletion takes effect when both handles close at return; the result is true only if both
    // files were marked.
    return annotations_gone && dump_gone;
}

} // namespace quen::um::executables::updater::crash_reporting
