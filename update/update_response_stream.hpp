#pragma once
// The sink of one update request: the reply's bytes go through the TAR reader
// as they arrive, and every chunk is reported as progress.

#include "update/progress.hpp"
#include "update/tar_reader.hpp"

#include <cstdint>
#include <span>

namespace quen::um::executables::updater {

struct update_response_stream {
    std::uint64_t received = 0; // reply bytes consumed so far
    progress_callback progress;
    tar_reader_state state;
};

// Runs the chunk through the reader, adds it to `received` and reports
// (updating, received, content_length); -1 stands for an unknown length.
// Returns the chunk's length: the reader stops a transfer only by raising.
std::size_t consume_response_chunk(void* stream, std::span<const char> chunk, std::int64_t content_length);

} // namespace quen::um::executables::updater
