/*
 * Starts upload_server.py over TLS with a freshly made certificate whose authority is trusted,
 * then reads back what the script recorded. Each upload leaves a numbered record, "upload-N.txt",
 * with lines for the path, the form fields and the file parts. Each file part also gets its bytes
 * in "upload-N-<name>.bin".
 */
#include "testing/upload_server.hpp"

#include "testing/file_bytes.hpp"
#include "testing/test_certificates.hpp"

#include <sstream>

namespace quen::um::executables::updater::test_support {
namespace {

// The server's folder made, and a certificate for the host name from an
// authority that this prefix trusts.
tls_identity trusted_identity(const std::filesystem::path& folder, const std::string& host_name)
{
    std::filesystem::create_directories(folder);
    const auto certificates = make_test_certificates(folder / L"certificates", {host_name});
    // This is called from the constructor's member list, so the authority is trusted before the
    // server starts.
    trust_test_authority(certificates);
    return certificates.trusted;
}

} // namespace

https_upload_server::https_upload_server(const std::filesystem::path& folder, const std::string& host_name)
    : folder_(folder), server_("upload_server.py", {"--lifetime", "600"}, folder, trusted_identity(folder, host_name))
{
}

std::vector<received_upload> https_upload_server::uploads() const
{
    std::vector<received_upload> uploads;
    // Numbers are tried from 1 upward, and the first missing record ends the list.
    for (int number = 1;; ++number) {
        const std::filesystem::path record = folder_ / (L"upload-" + std::to_wstring(number) + L".txt");
        if (!std::filesystem::exists(record)) {
            return uploads;
        }
        received_upload upload;
        std::istringstream lines(file_bytes(record));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("path ", 0) == 0) {
                upload.path = line.substr(5);
            } else if (line.rfind("field ", 0) == 0) {
                const std::size_t equals = line.find('=');
                // "field a=b" gives fields["a"] = "b"; only the first '=' splits, so a value may
                // hold more.
                upload.fields[line.substr(6, equals - 6)] = line.substr(equals + 1);
            } else if (line.rfind("file ", 0) == 0) {
                // The part name ends at the first blank after "file ".
                const std::string name = line.substr(5, line.find(' ', 5) - 5);
                upload.files[name] = file_bytes(folder_ / ("upload-" + std::to_string(number) + "-" + name + ".bin"));
            }
        }
        uploads.push_back(std::move(upload));
    }
}

} // namespace quen::um::executables::updater::test_support
