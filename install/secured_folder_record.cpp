/*
 * Stores and reads one binary value per user SID under a key in HKEY_LOCAL_MACHINE, always through
 * the 64-bit registry view, recording which folder was secured. mark_of takes the volume and file
 * number from an open handle, and that mark is what write stores and read returns. read gives no
 * value for any unreadable, wrongly sized or wrong-version value; write creates the key and
 * reapplies the administrators-only owner and list each time; forget removes the user's value and
 * reports whether other values remain. With an empty SID, read gives no value while write and
 * forget raise ERROR_NO_SUCH_USER.
 */
#include "install/secured_folder_record.hpp"

#include "branding/product_names.hpp"
#include "install/admin_only_security.hpp"
#include "platform/own_sid.hpp"
#include "platform/raise.hpp"
#include "platform/unique_resource.hpp"

#include <aclapi.h>

#include <cstring>

namespace quen::um::executables::updater {
namespace {

// The value's bytes: a layout of its own, so that a value of another size or
// version is no mark at all.
struct stored_mark {
    // 4 + 4 + 8 + 4 + 4 = 24 bytes, with index at offset 8 and so no padding; read accepts only
    // exactly this size.
    std::uint32_t version;
    std::uint32_t volume;
    std::uint64_t index;
    std::uint32_t security_reads_back;
    std::uint32_t reserved;
};
// A value written under any other version reads as no mark.
constexpr std::uint32_t stored_mark_version = 1;

} // namespace

std::optional<secured_folder_mark> mark_of(HANDLE folder) noexcept
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(folder, &information)) {
        return std::nullopt;
    }
    secured_folder_mark mark;
    mark.volume = information.dwVolumeSerialNumber;
    // The two 32-bit halves make one 64-bit number: high 0x1 and low 0x2 give 0x100000002.
    mark.index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return mark;
}

secured_folder_record::secured_folder_record()
    : secured_folder_record(std::wstring(product_key_path) + L"\\Secured installation folders", own_sid_text())
{
}

secured_folder_record::secured_folder_record(std::wstring key_path, std::wstring user_sid)
    : key_path_(std::move(key_path)), user_sid_(std::move(user_sid))
{
}

std::optional<secured_folder_mark> secured_folder_record::read() const
{
    if (user_sid_.empty()) {
        return std::nullopt;
    }
    stored_mark stored{};
    DWORD size = sizeof(stored);
    // The 64-bit view matches the KEY_WOW64_64KEY used by write and forget. A larger value fails
    // to fit the buffer, and a smaller one changes size; both give no mark.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key_path_.c_str(), user_sid_.c_str(), RRF_RT_REG_BINARY | RRF_SUBKEY_WOW6464KEY,
                     nullptr, &stored, &size) != ERROR_SUCCESS ||
        size != sizeof(stored) || stored.version != stored_mark_version) {
        return std::nullopt;
    }
    return secured_folder_mark{stored.volume, stored.index, stored.security_reads_back != 0};
}

void secured_folder_record::write(const secured_folder_mark& mark) const
{
    if (user_sid_.empty()) {
        raise_win32(0x5e0c2a7b91d4f368, ERROR_NO_SUCH_USER);
    }
    // Supplies both the attributes for a newly created key and the owner and list used for an
    // existing one.
    admin_only_security security;
    unique_hkey key;
    // WRITE_DAC and WRITE_OWNER are requested so that the same handle can take SetSecurityInfo
    // next.
    check_win32(0xa3f1d6093e7b4c25,
                RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_SET_VALUE | WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, security.attributes(),
                                key.put(), nullptr));
    // A key that stood before gets the same security as a new one.
    check_win32(0x1c8e47b2d05a9f63,
                SetSecurityInfo(key.get(), SE_REGISTRY_KEY,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                security.owner(), nullptr, security.dacl(), nullptr));
    // The flag is stored as 1 or 0 and the reserved field as 0; read treats any nonzero flag as
    // true.
    const stored_mark stored{stored_mark_version, mark.volume, mark.index, mark.security_reads_back ? 1u : 0u, 0};
    check_win32(0x7b39e0c4a16d5f82, RegSetValueExW(key.get(), user_sid_.c_str(), 0, REG_BINARY,
                                                   reinterpret_cast<const BYTE*>(&stored), sizeof(stored)));
}

bool secured_folder_record::forget() const
{
    if (user_sid_.empty()) {
        raise_win32(0xa3bbf3cb51e6a114, ERROR_NO_SUCH_USER);
    }
    unique_hkey key;
    const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path_.c_str(), 0,
                                         KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put());
    // Without the key there is no value to remove and no other user's mark, so false is returned.
    if (opened == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    check_win32(0x3aba7a959f48a9fd, opened);
    const LSTATUS deleted = RegDeleteValueW(key.get(), user_sid_.c_str());
    // A value that is already gone is no error; the count below still runs.
    if (deleted != ERROR_FILE_NOT_FOUND) {
        check_win32(0x58d289526e6c6ae3, deleted);
    }
    DWORD values = 0;
    check_win32(0x49654d8476f63ebb, RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     &values, nullptr, nullptr, nullptr, nullptr));
    // Every value left in the key counts, whichever user it belongs to.
    return values != 0;
}

} // namespace quen::um::executables::updater
