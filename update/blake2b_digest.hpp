#pragma once

#include "update/request_identity.hpp"

#include <cstddef>
#include <initializer_list>
#include <span>

namespace quen::um::executables::updater {

// Unkeyed BLAKE2b with a 32-byte output over the parts in order, one update
// per part.
digest blake2b_digest(std::initializer_list<std::span<const std::byte>> parts);

} // namespace quen::um::executables::updater
