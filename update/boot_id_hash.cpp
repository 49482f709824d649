#include "update/blake2b_digest.hpp"
#include "update/request_identity.hpp"

#include "platform/boot_identifier.hpp"
#include "platform/text_encoding.hpp"

namespace quen::um::executables::updater {

std::string get_boot_id_hash()
{
    const GUID id = boot_identifier();
    // Field by field in memory order, which equals the 16 bytes at once.
    return to_narrow_string(to_hex(blake2b_digest({
        std::as_bytes(std::span(&id.Data1, 1)),
        std::as_bytes(std::span(&id.Data2, 1)),
        std::as_bytes(std::span(&id.Data3, 1)),
        std::as_bytes(std::span(id.Data4)),
    })));
}

} // namespace quen::um::executables::updater
