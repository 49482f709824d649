/*
 * Makes the tests' certificates by running a host Python script under Wine and waiting for its
 * marker files, then adds the authority's DER certificate to the current user's root store. The
 * store handle is owned by unique_cert_store, which closes it with CertCloseStore when it goes out
 * of scope.
 */
#include "testing/test_certificates.hpp"

#include "platform/unique_resource.hpp"
#include "testing/file_bytes.hpp"
#include "testing/unix_program.hpp"

#include <windows.h>

#include <wincrypt.h>

#include <chrono>
#include <stdexcept>

namespace quen::um::executables::updater::test_support {
namespace {

using namespace std::chrono_literals;

void close_store(HCERTSTORE store) noexcept
{
    CertCloseStore(store, 0);
}

using unique_cert_store = unique_resource<null_is_empty_traits<HCERTSTORE, &close_store>>;

} // namespace

test_certificates make_test_certificates(const std::filesystem::path& folder, const std::vector<std::string>& names)
{
    std::filesystem::create_directories(folder);
    std::vector<std::string> arguments{host_script("test_certificates.py"), unix_path(folder)};
    arguments.insert(arguments.end(), names.begin(), names.end());
    // The host program gives no process handle, so its end is known only from the done or failed
    // file it writes in the folder.
    start_unix_program(host_python, arguments);
    wait_for_outcome(folder / L"done", folder / L"failed", 60s, "making the test certificates (with openssl)");
    return {folder / L"ca.der", {folder / L"server.pem", folder / L"server.key"},
            {folder / L"untrusted.pem", folder / L"untrusted.key"}};
}

void trust_test_authority(const test_certificates& certificates)
{
    const std::string der = file_bytes(certificates.authority);
    // Other programs see the certificate only once the store is closed: on
    // return, by its owner.
    const unique_cert_store store{CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root")};
    if (!store) {
        throw std::runtime_error("CertOpenStore failed: " + std::to_string(GetLastError()));
    }
    // Replacing an existing copy lets a test trust an authority again, such as one just made
    // afresh, without the add failing.
    if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        throw std::runtime_error("CertAddEncodedCertificateToStore failed: " + std::to_string(GetLastError()));
    }
}

} // namespace quen::um::executables::updater::test_support
