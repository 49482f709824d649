#include "update/tar_reader.hpp"

#include "app/installation_paths.hpp"
#include "update/refused_tar_entry_name.hpp"
#include "update/tar_entry_name.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t name_offset = 0;
constexpr std::size_t name_length = 100;
constexpr std::size_t size_offset = 124;
constexpr std::size_t size_length = 12;
// Sizes are 32-bit signed on the server's side; anything larger cannot be a
// real entry, and skipping it would leave the reader guessing where the next
// header starts.
constexpr std::uint64_t entry_size_limit = std::uint64_t{1} << 31;

struct header_fields {
    std::string_view name;
    std::uint64_t size = 0;
};

bool is_white_space(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

header_fields read_header(const char* block) noexcept
{
    header_fields fields;
    const char* name = block + name_offset;
    fields.name = std::string_view(name, std::find(name, name + name_length, '\0') - name);

    const char* size = block + size_offset;
    // The base-256 form of other writers, for sizes of 8 GiB and more, marks
    // its first byte with the high bit. Read as octal it would be 0 and its
    // data would pass for further entries; it counts as too large instead.
    if ((static_cast<unsigned char>(size[0]) & 0x80) != 0) {
        fields.size = entry_size_limit;
        return fields;
    }
    std::size_t i = 0;
    while (i < size_length && is_white_space(size[i])) {
        ++i;
    }
    // At most 12 octal digits: 36 bits, no overflow.
    for (; i < size_length && size[i] >= '0' && size[i] <= '7'; ++i) {
        fields.size = fields.size * 8 + static_cast<std::uint64_t>(size[i] - '0');
    }
    return fields;
}

std::uint64_t padded(std::uint64_t size) noexcept
{
    return (size + tar_block_size - 1) / tar_block_size * tar_block_size;
}

tar_data_state open_entry(tar_header_state& state, const char* block)
{
    const header_fields fields = read_header(block);
    if (fields.size >= entry_size_limit) {
        throw std::runtime_error(fmt::format("update reply: entry size {} is 2^31 bytes or more", fields.size));
    }
    if (state.installation.empty()) {
        auto installation = get_target_installation_path();
        if (!installation) {
            throw std::runtime_error("get_target_installation_path");
        }
        state.installation = std::move(*installation);
    }
    const fs::path name = decode_tar_entry_name(fields.name);
    fs::path target = state.installation / name;

    unique_hfile file;
    // A target that does not open (missing sub-folder, file in use, denied
    // access) is skipped like a refused name: the rest of the reply still
    // installs, and the next update's checksums ask for it again. A write
    // that the transaction itself can no longer take (out of handles,
    // memory or disk space) ends the update instead: skipping would install
    // a reply with a hole in it.
    fs::path lands_at = target;
    if (fields.size > 0 && !is_refused_tar_entry_name(name)) {
        file = state.transaction->create_file_for_writing(target, &lands_at);
        if (!file && !state.transaction->is_valid()) {
            throw transaction_failure(GetLastError());
        }
    }
    // The completion callback gets the target as the entry names it: the
    // hooks compare that name, exactly.
    return tar_data_state{padded(fields.size), fields.size, 0, std::move(target), std::move(file), state.transaction,
                          std::move(state.file_complete), std::move(state.installation), std::move(lands_at)};
}

// Each advance consumes from the front of `chunk`. No value: the state stays
// and the chunk is used up. A value: the next state, with `chunk` holding what
// the next state takes. Looping here instead of letting the steps call each
// other keeps the stack flat for a chunk of many small entries.
std::optional<tar_reader_state> advance(tar_header_state& state, std::span<const char>& chunk)
{
    if (!state.buffer.empty() && state.buffer.front() == '\0') {
        chunk = {}; // after the end of the archive every byte is ignored
        return std::nullopt;
    }
    const char* block = nullptr;
    if (state.buffer.empty() && chunk.size() >= tar_block_size) {
        block = chunk.data();
        chunk = chunk.subspan(tar_block_size);
    } else {
        const std::size_t take = std::min(chunk.size(), tar_block_size - state.buffer.size());
        state.buffer.insert(state.buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(take));
        chunk = chunk.subspan(take);
        if (state.buffer.size() < tar_block_size) {
            return std::nullopt;
        }
        block = state.buffer.data();
    }
    if (block[0] == '\0') {
        if (state.buffer.empty()) {
            state.buffer.assign(block, block + tar_block_size);
        }
        chunk = {};
        return std::nullopt;
    }
    return open_entry(state, block);
}

std::optional<tar_reader_state> advance(tar_data_state& state, std::span<const char>& chunk)
{
    if (state.data_remaining > 0 && state.file) {
        // Below 2^31 by the size limit, so it fits one call.
        const auto offered = static_cast<DWORD>(std::min<std::uint64_t>(chunk.size(), state.data_remaining));
        if (offered == 0) {
            return std::nullopt;
        }
        // A write that takes only part of what it is offered has met the end
        // of the space: the next one says why, a full disk with its own code.
        // Every byte must go, or the rest would be read as the next header.
        DWORD written = 0;
        while (written < offered) {
            DWORD part = 0;
            if (!WriteFile(state.file.get(), chunk.data() + written, offered - written, &part, nullptr)) {
                throw fs::filesystem_error("WriteFile", state.target,
                                           std::error_code(static_cast<int>(GetLastError()), std::system_category()));
            }
            if (part == 0) {
                throw fs::filesystem_error("WriteFile", state.target,
                                           std::error_code(ERROR_DISK_FULL, std::system_category()));
            }
            written += part;
        }
        state.padded_remaining -= written;
        state.data_remaining -= written;
        state.unflushed += written;
        chunk = chunk.subspan(written);
        if (state.data_remaining > 0) {
            if (state.unflushed >= tar_part_flush_bytes) {
                // Beside the writer, through the transaction's own handle;
                // the file counts as flushed only by a flush that began
                // after its last write.
                state.unflushed = 0;
                const DWORD last_error = GetLastError();
                state.transaction->flush_file(state.lands_at);
                SetLastError(last_error);
            }
            return std::nullopt;
        }
        // A failed close changes nothing for the update; the error that a
        // caller may look at next is the one from before it.
        const DWORD last_error = GetLastError();
        state.file.reset();
        // Flushed while the reply goes on, instead of all together at the
        // commit after the transfer; the commit waits for the flush and
        // takes no file in unflushed.
        state.transaction->flush_file(state.lands_at);
        SetLastError(last_error);
        state.file_complete(state.target, *state.transaction);
    }
    return tar_padding_state{state.padded_remaining, state.transaction, std::move(state.file_complete),
                             std::move(state.installation)};
}

std::optional<tar_reader_state> advance(tar_padding_state& state, std::span<const char>& chunk)
{
    if (state.padding_remaining > chunk.size()) {
        state.padding_remaining -= chunk.size();
        chunk = {};
        return std::nullopt;
    }
    chunk = chunk.subspan(static_cast<std::size_t>(state.padding_remaining));
    return tar_header_state{{}, state.transaction, std::move(state.file_complete), std::move(state.installation)};
}

tar_reader_state run(tar_reader_state state, std::span<const char> chunk)
{
    for (;;) {
        auto next = std::visit([&chunk](auto& current) { return advance(current, chunk); }, state);
        if (!next) {
            return state;
        }
        state = std::move(*next);
    }
}

} // namespace

tar_reader_state consume(tar_header_state state, std::span<const char> chunk)
{
    return run(std::move(state), chunk);
}

tar_reader_state consume(tar_data_state state, std::span<const char> chunk)
{
    return run(std::move(state), chunk);
}

tar_reader_state consume(tar_padding_state state, std::span<const char> chunk)
{
    return run(std::move(state), chunk);
}

bool reached_end_of_archive(const tar_reader_state& state) noexcept
{
    const auto* header = std::get_if<tar_header_state>(&state);
    return header != nullptr && !header->buffer.empty() && header->buffer.front() == '\0';
}

} // namespace quen::um::executables::updater
