/*
 * Advances the stream's TAR reader by one received chunk and reports the running byte total as
 * progress.
 */
#include "update/update_response_stream.hpp"

namespace quen::um::executables::updater {

std::size_t consume_response_chunk(void* stream, std::span<const char> chunk, std::int64_t content_length)
{
    auto& self = *static_cast<update_response_stream*>(stream);
    // The active reader state is moved into consume, and the state it returns replaces it.
    self.state = std::visit([chunk](auto& state) -> tar_reader_state { return consume(std::move(state), chunk); },
                            self.state);
    self.received += chunk.size();
    // An unknown length of -1 is reported as the largest uint64 value.
    self.progress(updating, self.received, static_cast<std::uint64_t>(content_length));
    return chunk.size();
}

} // namespace quen::um::executables::updater
