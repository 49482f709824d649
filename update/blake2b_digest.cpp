#include "update/blake2b_digest.hpp"

#include <sodium.h>

#include <stdexcept>

namespace quen::um::executables::updater {
namespace {

// libsodium picks its fastest implementations and seeds its generator here;
// once per process is enough.
void ensure_sodium_initialized()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        throw std::runtime_error("sodium_init");
    }
}

} // namespace

digest blake2b_digest(std::initializer_list<std::span<const std::byte>> parts)
{
    ensure_sodium_initialized();
    crypto_generichash_state state;
    digest result{};
    crypto_generichash_init(&state, nullptr, 0, result.size());
    for (const auto part : parts) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
    }
    crypto_generichash_final(&state, result.data(), result.size());
    return result;
}

} // namespace quen::um::executables::updater
