#include "update/blake2b_digest.hpp"
#include "update/request_identity.hpp"

#include "platform/text_encoding.hpp"

#include <sodium.h>

namespace quen::um::executables::updater {

std::string make_session_id()
{
    // The upper bound is excluded: 0 to 0xFFFFFFFE.
    const std::uint32_t number = randombytes_uniform(0xFFFFFFFFu);
    // Hashed in memory order, least significant byte first on this processor.
    return to_narrow_string(to_hex(blake2b_digest({std::as_bytes(std::span(&number, 1))})));
}

} // namespace quen::um::executables::updater
