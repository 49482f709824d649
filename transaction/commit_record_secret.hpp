#pragma once
// The secret that proves a commit record to be the elevated updater's own.
// A record lies in a folder that the user may have written before the set-up
// secured it, so its digest alone proves nothing: anyone can compute that.
// Keyed with a secret that only administrators and SYSTEM can read, it
// proves that an elevated process of this machine wrote it.

#include <array>
#include <optional>
#include <string>

namespace quen::um::executables::updater {

using commit_secret = std::array<unsigned char, 32>;

// Kept as one value of a key under HKEY_LOCAL_MACHINE (its 64-bit view) that
// is owned by the Administrators group and has a protected list granting
// SYSTEM and the Administrators alone. A key that stands otherwise may have
// been read or written by someone else: its value proves nothing.
class commit_secret_store {
public:
    // The product's own key.
    commit_secret_store();
    // A key of the caller's choosing under HKEY_LOCAL_MACHINE (tests).
    explicit commit_secret_store(std::wstring key_path);

    // The secret, or none when there is none, the key does not stand as
    // made, or this process cannot read it (not elevated).
    std::optional<commit_secret> read() const;
    // The secret, made now when there is none that read() would give: the
    // key gets its security again and a new random value, which makes any
    // record signed before unproved. None, with the thread's last error set,
    // when this process cannot make it.
    std::optional<commit_secret> read_or_make() const;

    const std::wstring& key_path() const noexcept { return key_path_; }

private:
    std::wstring key_path_;
};

} // namespace quen::um::executables::updater
