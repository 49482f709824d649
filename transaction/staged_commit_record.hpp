#pragma once
// What a staged commit is about to do, written into its staging area and
// flushed before the commit's first move, so that a run that ends in the
// middle of the commit is finished by the next start instead of leaving a
// mix of old and new files (staged_recovery.cpp).
//
// The record is one file: a fixed head, the steps, and a BLAKE2b digest of
// everything before it, keyed with the machine's commit secret
// (commit_record_secret.hpp). A record that does not read whole (cut short, a
// byte changed, anything after the digest) is no record: the commit that
// wrote it never took a step, since the first step waits for the flush. And
// one whose digest is not keyed with the secret was not written by this
// machine's elevated updater, whatever it says: it is no record either.

#include "platform/unique_resource.hpp"
#include "transaction/commit_record_secret.hpp"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quen::um::executables::updater {

// The record's name inside the staging folder of one transaction.
inline constexpr wchar_t commit_record_name[] = L"commit";

// One file that the commit puts in place or removes.
struct commit_record_file {
    std::wstring target;
    // The staged file and its number on the volume; empty for a removal.
    std::wstring staged;
    std::uint64_t staged_index = 0;
    // The file that stood at the target when the commit began, under its
    // own name (which may differ from the target's spelling), and its number;
    // empty when the target was free.
    std::wstring replaced;
    std::uint64_t replaced_index = 0;
    bool operator==(const commit_record_file&) const = default;
};

// The roots that the product writes below; no other is recorded.
enum class commit_record_root : std::uint8_t { current_user = 1, local_machine = 2, classes_root = 3 };

struct commit_record_value {
    std::wstring name;
    DWORD type = 0;
    std::vector<BYTE> data;
    bool operator==(const commit_record_value&) const = default;
};

// A key that the commit creates (or opens) and the values it sets there.
struct commit_record_key {
    commit_record_root root = commit_record_root::current_user;
    std::wstring path;
    std::vector<commit_record_value> values;
    bool operator==(const commit_record_key&) const = default;
};

struct commit_record {
    std::vector<commit_record_file> files;
    std::vector<std::wstring> removed_folders; // deepest first
    std::vector<commit_record_key> keys;       // in the order written
    bool operator==(const commit_record&) const = default;
};

// The record's bytes, digest included, keyed with the secret; without one
// (a process that cannot read it) the digest is unkeyed, and the record is
// one that no recovery carries out.
std::vector<std::byte> encode_commit_record(const commit_record& record, const commit_secret* secret);
// The record, or none when the bytes are not one whole record keyed with the secret.
std::optional<commit_record> decode_commit_record(std::span<const std::byte> bytes, const commit_secret& secret);

// Creates the record file (it must not exist), writes it with one call and
// flushes it. The handle stays open with DELETE access for the record's
// removal; an invalid handle, with the thread's last error set, when any of
// it failed (a part written is removed again).
unique_hfile write_commit_record(const std::filesystem::path& path, const commit_record& record,
                                 const commit_secret* secret);
// The record that the handle has open (read from its start), or none, with
// ERROR_INVALID_DATA as the thread's last error, when it is not whole or not
// keyed with the secret.
std::optional<commit_record> read_commit_record(HANDLE file, const commit_secret& secret);
// The same for the file at the path, which is never followed when it is a
// link; ERROR_FILE_NOT_FOUND for an absent one.
std::optional<commit_record> read_commit_record(const std::filesystem::path& path, const commit_secret& secret);
// Removes the record through the handle that wrote it.
bool remove_commit_record(const unique_hfile& record) noexcept;

} // namespace quen::um::executables::updater
