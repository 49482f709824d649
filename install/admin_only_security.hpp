#pragma once
// A security descriptor for a folder that only administrators and SYSTEM can
// write: owned by the Administrators group, and a protected list, so nothing
// that the user's own parent folder grants is inherited.

#include <windows.h>

#include <array>
#include <vector>

namespace quen::um::executables::updater {

class admin_only_security {
public:
    // Administrators and SYSTEM: full access; Everyone: read and execute.
    // All three entries are inherited by files and sub-folders.
    admin_only_security();
    // The descriptor points into the object's own buffers.
    admin_only_security(const admin_only_security&) = delete;
    admin_only_security& operator=(const admin_only_security&) = delete;

    PSECURITY_DESCRIPTOR descriptor() noexcept { return &descriptor_; }
    PSID owner() noexcept { return administrators_.data(); }
    PACL dacl() noexcept { return reinterpret_cast<PACL>(acl_.data()); }
    // For CreateDirectoryW; not inheritable by child processes.
    SECURITY_ATTRIBUTES* attributes() noexcept { return &attributes_; }

private:
    std::array<BYTE, SECURITY_MAX_SID_SIZE> administrators_{};
    std::array<BYTE, SECURITY_MAX_SID_SIZE> system_{};
    std::array<BYTE, SECURITY_MAX_SID_SIZE> everyone_{};
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

} // namespace quen::um::executables::updater
