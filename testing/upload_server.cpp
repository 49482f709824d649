#include "testing/upload_server.hpp"

#include "testing/host_programs.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace quen::um::executables::updater::test_support {
namespace {

std::string read_file(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path executable_folder()
{
    return std::filesystem::path(this_executable_path()).parent_path();
}

} // namespace

void trust_root_certificate(const std::string& der)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) {
        throw std::runtime_error("CertOpenStore failed: " + std::to_string(GetLastError()));
    }
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                        reinterpret_cast<const BYTE*>(der.data()),
                                                        static_cast<DWORD>(der.size()),
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    // Other programs see the certificate only once the store is closed.
    CertCloseStore(store, 0);
    if (!added) {
        throw std::runtime_error("CertAddEncodedCertificateToStore failed: " + std::to_string(error));
    }
}

https_upload_server::https_upload_server(const std::filesystem::path& folder, const std::string& host_name)
    : folder_(folder)
{
    std::filesystem::create_directories(folder_);
    const std::string script = unix_path(executable_folder() / L"upload_server.py");
    process_.emplace(start_host_program(L"Z:\\usr\\bin\\python3",
                                        "\"" + script + "\" \"" + unix_path(folder_) + "\" " + host_name));

    const std::filesystem::path port_file = folder_ / L"port";
    for (int waited = 0; !std::filesystem::exists(port_file); waited += 50) {
        if (waited > 60000) {
            throw std::runtime_error("the upload server did not start");
        }
        Sleep(50);
    }
    port_ = static_cast<std::uint16_t>(std::stoi(read_file(port_file)));
    trust_root_certificate(read_file(folder_ / L"ca.der"));
}

https_upload_server::~https_upload_server()
{
    // A host program's end cannot be waited for; the server removes its port
    // file when it ends.
    std::ofstream(folder_ / L"stop") << "stop";
    for (int waited = 0; waited < 10000 && std::filesystem::exists(folder_ / L"port"); waited += 50) {
        Sleep(50);
    }
}

std::vector<received_upload> https_upload_server::uploads() const
{
    std::vector<received_upload> uploads;
    for (int number = 1;; ++number) {
        const std::filesystem::path record = folder_ / (L"upload-" + std::to_wstring(number) + L".txt");
        if (!std::filesystem::exists(record)) {
            return uploads;
        }
        received_upload upload;
        std::istringstream lines(read_file(record));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("path ", 0) == 0) {
                upload.path = line.substr(5);
            } else if (line.rfind("field ", 0) == 0) {
                const std::size_t equals = line.find('=');
                upload.fields[line.substr(6, equals - 6)] = line.substr(equals + 1);
            } else if (line.rfind("file ", 0) == 0) {
                const std::string name = line.substr(5, line.find(' ', 5) - 5);
                upload.files[name] = read_file(folder_ / ("upload-" + std::to_string(number) + "-" + name + ".bin"));
            }
        }
        uploads.push_back(std::move(upload));
    }
}

} // namespace quen::um::executables::updater::test_support
