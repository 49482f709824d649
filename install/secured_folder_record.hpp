#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quen::um::executables::updater {

// Which folder a walk of the set-up secured whole: its volume and its number
// there, so that a folder put in its place is not taken for it, and whether
// its owner and list read back as set then (where the platform keeps none,
// Wine, they never do, and the record alone tells).
struct secured_folder_mark {
    std::uint32_t volume = 0;
    std::uint64_t index = 0;
    bool security_reads_back = false;
    bool operator==(const secured_folder_mark&) const = default;
};

// The volume and number of what the handle has open; no value when the
// system cannot tell.
std::optional<secured_folder_mark> mark_of(HANDLE folder) noexcept;

// Where the marks are kept: one value per user (by SID) in a key under the
// machine's hive that only administrators can write, so nobody else can claim
// a folder secured.
class secured_folder_record {
public:
    // The product's own key and the running user.
    secured_folder_record();
    // A key of the caller's choosing under HKEY_LOCAL_MACHINE (tests).
    secured_folder_record(std::wstring key_path, std::wstring user_sid);

    // The user's mark, or no value when there is none or it cannot be read.
    std::optional<secured_folder_mark> read() const;
    // Replaces the user's mark, making the key first and giving it its
    // administrators-only security.
    void write(const secured_folder_mark& mark) const;
    // Removes the user's mark (one that is not there is none to remove) and
    // tells whether any other user's mark is left in the key; false when
    // there is no key.
    bool forget() const;

    const std::wstring& key_path() const noexcept { return key_path_; }

private:
    std::wstring key_path_;
    std::wstring user_sid_;
};

} // namespace quen::um::executables::updater
