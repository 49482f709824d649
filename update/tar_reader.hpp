#pragma once
// The update reply's reader: a stream of 512-byte TAR blocks written straight
// into the installation folder inside the update's transaction, chunk by
// chunk as it arrives. Only the name and the size of a header are read; every
// entry, whatever its type, counts as a file of its size. The archive ends at
// a header position whose first byte is 0.

#include "transaction/transaction.hpp"
#include "platform/unique_resource.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <variant>
#include <vector>

namespace quen::um::executables::updater {

inline constexpr std::size_t tar_block_size = 512;
// A large entry is flushed part-way each time this much more of it has been
// written, so that the flush at its end has little left to do.
inline constexpr std::uint64_t tar_part_flush_bytes = 64ULL << 20;

// Runs when an entry's file has been written completely and closed, while the
// transaction is still open.
using file_complete_callback = std::function<void(const std::filesystem::path& target, transaction& transaction)>;

struct tar_header_state {
    // The bytes since the current header position: under one block between
    // chunks, and after the end of the archive its first block only.
    std::vector<char> buffer;
    updater::transaction* transaction = nullptr; // borrowed
    file_complete_callback file_complete;
    // The installation folder, looked up at the first entry and then kept:
    // the known-folder call costs more than the rest of an entry's opening.
    std::filesystem::path installation;
};

struct tar_data_state {
    std::uint64_t padded_remaining = 0; // data and padding still to pass
    std::uint64_t data_remaining = 0;   // data still to write
    std::uint64_t unflushed = 0;        // written since the last part-way flush
    std::filesystem::path target;
    unique_hfile file; // none for a size of 0, a refused name or a target that did not open
    updater::transaction* transaction = nullptr;
    file_complete_callback file_complete;
    std::filesystem::path installation;
    // Where the transaction puts the file: the target, or the installed
    // file's own name where the target reached it by another spelling.
    std::filesystem::path lands_at;
};

struct tar_padding_state {
    std::uint64_t padding_remaining = 0;
    updater::transaction* transaction = nullptr;
    file_complete_callback file_complete;
    std::filesystem::path installation;
};

using tar_reader_state = std::variant<tar_header_state, tar_data_state, tar_padding_state>;

// Each step consumes the whole chunk, handing what follows the end of its own
// state to the next state's step, and returns the state that then holds.
// Raises runtime_error "get_target_installation_path" without an installation
// folder, std::system_error for a name that is invalid in the file-system code
// page, runtime_error for a size of 2^31 or more (a size field in base-256
// form counts as one), filesystem_error "WriteFile" for a failed or short
// write, transaction_failure when the transaction itself fails a write, and
// whatever the completion callback raises.
tar_reader_state consume(tar_header_state state, std::span<const char> chunk);
tar_reader_state consume(tar_data_state state, std::span<const char> chunk);
tar_reader_state consume(tar_padding_state state, std::span<const char> chunk);

// True once the reader has reached a header position whose first byte is 0:
// only a reply that got there is whole. One that ends anywhere before it
// (inside an entry, at an entry's boundary, inside a header, or with no byte
// at all) has lost what came after.
bool reached_end_of_archive(const tar_reader_state& state) noexcept;

} // namespace quen::um::executables::updater
