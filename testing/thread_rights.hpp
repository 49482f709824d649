#pragma once
// What a test can see of the rights the calling thread runs with.

#include <windows.h>

namespace quen::um::executables::updater::test_support {

// Whether the thread impersonates a token that the file system's access
// checks treat as the user's limited one: the Administrators group grants
// nothing (absent or deny-only), no privilege that passes a file's access
// list (backup, restore, ownership, security) is left, and the integrity level is at most medium. Wine keeps no integrity
// label that a program sets on a token (the call succeeds, the token still
// reads high), so there the level is left out of the answer.
bool thread_runs_limited();

// Whether a label set on a token is kept, which Windows does and Wine does not.
bool platform_keeps_token_integrity();

} // namespace quen::um::executables::updater::test_support
