#pragma once

#include <windows.h>

namespace quen::um::executables::updater {

// Whether a security descriptor read back from the installation folder holds
// what the set-up gives it: owned by the Administrators group, a protected
// list, Administrators with full access and Everyone with read and execute,
// both for the folder and for what is made in it, and nobody else. Generic
// rights count as what they mean for a file, and the system may keep one
// entry as two (the folder's own and an inherit-only one): the rights are
// compared, not the bytes.
bool stands_as_set(PSECURITY_DESCRIPTOR descriptor) noexcept;

} // namespace quen::um::executables::updater
