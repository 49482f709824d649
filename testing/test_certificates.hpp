#pragma once
// The tests' certificates (testing/test_certificates.py with the host's
// openssl) and the one way a Wine prefix is made to trust them: the test
// authority in the current user's root store of this prefix only.

#include "testing/host_server.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace quen::um::executables::updater::test_support {

struct test_certificates {
    // The authority's certificate in DER form.
    std::filesystem::path authority;
    // Signed by the authority.
    tls_identity trusted;
    // Self-signed: no store vouches for it.
    tls_identity untrusted;
};

// Makes a fresh authority and both server certificates in `folder`, for
// every name (an IP address such as "127.0.0.1" or a host name such as
// "updater.localhost"). Raises when openssl fails or does not finish in time.
test_certificates make_test_certificates(const std::filesystem::path& folder, const std::vector<std::string>& names);

// Adds the authority to the current user's root store, where libcurl's use
// of the native store finds it.
void trust_test_authority(const test_certificates& certificates);

} // namespace quen::um::executables::updater::test_support
