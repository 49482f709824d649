#pragma once
// The user's own rights for a few steps of an elevated process: where the
// process runs elevated with a limited token linked to it (a member of the
// Administrators group after a consent prompt, and every process under Wine),
// the calling thread impersonates the limited side, so that the file system
// decides as it would for the user's own programs.

#include "platform/unique_resource.hpp"

namespace quen::um::executables::updater {

class user_rights_scope {
public:
    // Impersonates the limited token on the calling thread, or does nothing
    // when the process has none (not elevated, or elevated without a split
    // token, such as SYSTEM). Raises when a limited token exists but cannot
    // be taken on: the steps must not run elevated instead.
    user_rights_scope();
    // Puts back the thread's earlier token (or none).
    ~user_rights_scope();
    user_rights_scope(const user_rights_scope&) = delete;
    user_rights_scope& operator=(const user_rights_scope&) = delete;

    // Whether the thread runs on the limited token now.
    bool impersonating() const noexcept { return impersonating_; }

private:
    unique_handle previous_;
    bool impersonating_ = false;
};

// The token that user_rights_scope puts on the thread: an impersonation token
// with the user's limited rights, or an empty handle when the process has no
// limited token linked to it.
unique_handle limited_impersonation_token();

} // namespace quen::um::executables::updater
