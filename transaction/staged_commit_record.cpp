/*
 * Turns a commit record (file moves, removed folders and registry values) into bytes and back, and
 * writes it to or reads it from a file. The layout is the magic, the version, the files, the
 * folders, then the keys with their values, and last a 32-byte keyed digest from libsodium's
 * generic hash over everything before it. Reading checks the digest under the secret before it
 * parses anything, and the parser then bounds every count and length against the bytes left. The
 * file is created new and flushed, and it is removed through its own handle.
 */
#include "transaction/staged_commit_record.hpp"

#include "platform/extended_length_path.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// The first bytes of every record; decoding refuses any other start.
constexpr char record_magic[8] = {'T', 'V', 'C', 'O', 'M', 'M', 'I', 'T'};
// 1 was the unkeyed digest: such a record proves nothing and is never read.
constexpr std::uint32_t record_version = 2;
// Digest length in bytes, written after the body and cut off before parsing.
constexpr std::size_t digest_size = 32;
// Longer than any path or value name the system takes.
constexpr std::uint32_t longest_text = 32767;
// Larger than any registry value the product writes; a count beyond it is damage.
constexpr std::uint32_t largest_value = 1 << 24;
// A record of a hundred thousand files of deep paths stays well below this.
constexpr std::uint64_t largest_record = std::uint64_t{1} << 29;

// Appends each field to one growing buffer; finish adds the digest of the whole buffer and hands
// the buffer over, leaving the writer empty.
class record_writer {
public:
    void bytes(const void* data, std::size_t size)
    {
        const auto* begin = static_cast<const std::byte*>(data);
        out_.insert(out_.end(), begin, begin + size);
    }
    template <typename Number>
    void number(Number value)
    {
        bytes(&value, sizeof(value)); // the target is little-endian
    }
    void count(std::size_t value) { number(static_cast<std::uint32_t>(value)); }
    // A text is its length in wchar_t units, then its raw code units with no terminator; "ab"
    // takes 4 bytes of length and 4 of text.
    void text(const std::wstring& value)
    {
        count(value.size());
        bytes(value.data(), value.size() * sizeof(wchar_t));
    }
    std::vector<std::byte> finish(const commit_secret* secret)
    {
        std::byte digest[digest_size];
        // A null secret hashes with no key.
        crypto_generichash(reinterpret_cast<unsigned char*>(digest), digest_size,
                           reinterpret_cast<const unsigned char*>(out_.data()), out_.size(),
                           secret != nullptr ? secret->data() : nullptr, secret != nullptr ? secret->size() : 0);
        bytes(digest, digest_size);
        return std::move(out_);
    }

private:
    std::vector<std::byte> out_;
};

// Every read fails once one has: the caller checks only at the end.
class record_reader {
public:
    // Reads from the front of the span, which shrinks as fields are taken.
    explicit record_reader(std::span<const std::byte> bytes) noexcept : in_(bytes) {}

    bool good() const noexcept { return good_; }
    // True only when every read succeeded and no byte is left; decode uses it to refuse a body
    // with trailing bytes.
    bool at_end() const noexcept { return good_ && in_.empty(); }

    bool bytes(void* data, std::size_t size) noexcept
    {
        // A short read copies nothing, so number() then returns its zero value.
        if (!good_ || in_.size() < size) {
            return good_ = false;
        }
        std::memcpy(data, in_.data(), size);
        in_ = in_.subspan(size);
        return true;
    }
    template <typename Number>
    Number number() noexcept
    {
        Number value{};
        bytes(&value, sizeof(value));
        return value;
    }
    // Gives 0 once a count is over the limit or reading has failed, so a loop driven by it stops
    // at once.
    std::uint32_t count(std::uint32_t most) noexcept
    {
        const auto value = number<std::uint32_t>();
        if (value > most) {
            good_ = false;
        }
        return good_ ? value : 0;
    }
    std::wstring text()
    {
        const std::uint32_t length = count(longest_text);
        // The length is checked against the bytes left before any allocation: length 10 needs 20
        // bytes with 2-byte wchar_t.
        if (!good_ || in_.size() < length * sizeof(wchar_t)) {
            good_ = false;
            return {};
        }
        std::wstring value(length, L'\0');
        bytes(value.data(), length * sizeof(wchar_t));
        // A null inside would end the text early for the system calls that take it, so such a
        // record is refused.
        if (value.find(L'\0') != std::wstring::npos) {
            good_ = false;
        }
        return value;
    }
    std::vector<BYTE> data()
    {
        // At most 1 << 24 = 16,777,216 bytes per value, again checked against what is left before
        // allocating.
        const std::uint32_t size = count(largest_value);
        if (!good_ || in_.size() < size) {
            good_ = false;
            return {};
        }
        std::vector<BYTE> value(size);
        bytes(value.data(), size);
        return value;
    }
    void fail() noexcept { good_ = false; }

private:
    std::span<const std::byte> in_;
    bool good_ = true;
};

// The body is every byte but the last 32; sodium_memcmp compares the digests in constant time. A
// 100-byte record hashes bytes 0 to 67 and compares them with bytes 68 to 99.
bool has_digest_of_the_rest(std::span<const std::byte> bytes, const commit_secret& secret) noexcept
{
    if (bytes.size() < digest_size) {
        return false;
    }
    const std::size_t body = bytes.size() - digest_size;
    unsigned char digest[digest_size];
    crypto_generichash(digest, digest_size, reinterpret_cast<const unsigned char*>(bytes.data()), body, secret.data(),
                       secret.size());
    return sodium_memcmp(digest, bytes.data() + body, digest_size) == 0;
}

} // namespace

std::vector<std::byte> encode_commit_record(const commit_record& record, const commit_secret* secret)
{
    record_writer out;
    out.bytes(record_magic, sizeof(record_magic));
    out.number(record_version);
    out.count(record.files.size());
    for (const auto& file : record.files) {
        out.text(file.target);
        out.text(file.staged);
        out.number(file.staged_index);
        out.text(file.replaced);
        out.number(file.replaced_index);
    }
    out.count(record.removed_folders.size());
    for (const auto& folder : record.removed_folders) {
        out.text(folder);
    }
    out.count(record.keys.size());
    for (const auto& key : record.keys) {
        // The root is one byte; decoding accepts only values from current_user to classes_root.
        out.number(static_cast<std::uint8_t>(key.root));
        out.text(key.path);
        out.count(key.values.size());
        for (const auto& value : key.values) {
            out.text(value.name);
            out.number(static_cast<std::uint32_t>(value.type));
            out.count(value.data.size());
            out.bytes(value.data.data(), value.data.size());
        }
    }
    return out.finish(secret);
}

std::optional<commit_record> decode_commit_record(std::span<const std::byte> bytes, const commit_secret& secret)
{
    // Nothing is parsed from bytes that were not written under this secret.
    if (!has_digest_of_the_rest(bytes, secret)) {
        return std::nullopt;
    }
    record_reader in(bytes.first(bytes.size() - digest_size));
    char magic[sizeof(record_magic)] = {};
    in.bytes(magic, sizeof(magic));
    if (!std::equal(std::begin(magic), std::end(magic), std::begin(record_magic)) ||
        in.number<std::uint32_t>() != record_version) {
        return std::nullopt;
    }
    // Counts take no limit of their own: each entry eats input, and a failed read ends its loop.
    constexpr std::uint32_t any = std::numeric_limits<std::uint32_t>::max();
    // Each entry takes bytes of its own, so no count runs a loop for longer
    // than the record lasts.
    commit_record record;
    for (std::uint32_t files = in.count(any); in.good() && files > 0; --files) {
        commit_record_file file;
        file.target = in.text();
        file.staged = in.text();
        file.staged_index = in.number<std::uint64_t>();
        file.replaced = in.text();
        file.replaced_index = in.number<std::uint64_t>();
        // A step with no file to put in place removes one, which it must name.
        if (file.target.empty() || (file.staged.empty() && file.replaced.empty())) {
            in.fail();
        }
        record.files.push_back(std::move(file));
    }
    for (std::uint32_t folders = in.count(any); in.good() && folders > 0; --folders) {
        record.removed_folders.push_back(in.text());
        if (record.removed_folders.back().empty()) {
            in.fail();
        }
    }
    for (std::uint32_t keys = in.count(any); in.good() && keys > 0; --keys) {
        commit_record_key key;
        const auto root = in.number<std::uint8_t>();
        if (root < static_cast<std::uint8_t>(commit_record_root::current_user) ||
            root > static_cast<std::uint8_t>(commit_record_root::classes_root)) {
            in.fail();
        }
        key.root = static_cast<commit_record_root>(root);
        key.path = in.text();
        for (std::uint32_t values = in.count(any); in.good() && values > 0; --values) {
            commit_record_value value;
            value.name = in.text();
            value.type = in.number<std::uint32_t>();
            value.data = in.data();
            key.values.push_back(std::move(value));
        }
        record.keys.push_back(std::move(key));
    }
    // Also catches a failure anywhere above, since at_end is false once good is.
    if (!in.at_end()) {
        return std::nullopt;
    }
    return record;
}

unique_hfile write_commit_record(const fs::path& path, const commit_record& record, const commit_secret* secret)
{
    // The same bound of 1 << 29 bytes (512 MiB) that the reader applies, so every record written
    // can be read back.
    const std::vector<std::byte> bytes = encode_commit_record(record, secret);
    if (bytes.size() > largest_record) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return {};
    }
    // CREATE_NEW fails where a record already lies; DELETE access lets remove_commit_record delete
    // it through this handle.
    unique_hfile file(CreateFileW(extended_length_path(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return {};
    }
    DWORD written = 0;
    // A short write counts as a failure, and the flush puts the record on disk before the caller
    // takes its first step.
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(file.get())) {
        // A short write may leave no error code, so ERROR_WRITE_FAULT stands in.
        const DWORD error = GetLastError() != ERROR_SUCCESS ? GetLastError() : static_cast<DWORD>(ERROR_WRITE_FAULT);
        // The partial record is marked for deletion and goes when this handle closes on return.
        remove_commit_record(file);
        SetLastError(error);
        return {};
    }
    return file;
}

std::optional<commit_record> read_commit_record(HANDLE file, const commit_secret& secret)
{
    LARGE_INTEGER size{};
    LARGE_INTEGER start{};
    // The size is checked before allocating, and the pointer is moved to the start because the
    // handle may already have been read or written.
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > largest_record ||
        !SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        SetLastError(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    std::vector<std::byte> bytes(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    // The size fits in a DWORD, as it is at most 2^29.
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size()) {
        SetLastError(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    auto record = decode_commit_record(bytes, secret);
    if (!record) {
        // Any damage, a wrong secret included, reports ERROR_INVALID_DATA.
        SetLastError(ERROR_INVALID_DATA);
    }
    return record;
}

std::optional<commit_record> read_commit_record(const fs::path& path, const commit_secret& secret)
{
    // Shared with its writer, which may still hold it: a record changed
    // meanwhile fails its digest.
    const unique_hfile file(CreateFileW(extended_length_path(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        return std::nullopt;
    }
    return read_commit_record(file.get(), secret);
}

// The file goes when its last handle closes.
bool remove_commit_record(const unique_hfile& record) noexcept
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(record.get(), FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

} // namespace quen::um::executables::updater
