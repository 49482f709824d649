#include "testing/host_server.hpp"

#include "testing/eventually.hpp"
#include "testing/unix_program.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quen::um::executables::updater::test_support {
namespace {

using namespace std::chrono_literals;

std::string whole_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

host_server::host_server(const std::string& script, const std::vector<std::string>& arguments,
                         const std::filesystem::path& root, const std::optional<tls_identity>& tls)
    : root_(root), tls_(tls.has_value())
{
    std::vector<std::string> command{host_script(script)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.insert(command.end(), {"--root", unix_path(root_)});
    if (tls) {
        command.insert(command.end(), {"--tls", unix_path(tls->certificate), unix_path(tls->key)});
    }
    start_unix_program(host_python, command);

    const auto ready = root_ / L"ready";
    const auto failed = root_ / L"failed";
    std::error_code ec;
    // A loaded machine can take seconds to start python3.
    if (!eventually([&] { return std::filesystem::exists(ready, ec) || std::filesystem::exists(failed, ec); }, 60s)) {
        throw std::runtime_error(script + " did not start within a minute");
    }
    if (std::filesystem::exists(failed, ec)) {
        throw std::runtime_error(script + " could not start: " + whole_file(failed));
    }
    port_ = static_cast<std::uint16_t>(std::stoi(whole_file(ready)));
}

host_server::~host_server()
{
    std::ofstream(root_ / L"stop").flush();
    // The host process gives Wine no handle to wait on; its last word does.
    std::error_code ec;
    eventually([&] { return std::filesystem::exists(root_ / L"stopped", ec); }, 10s);
}

std::string host_server::origin(const std::string& host) const
{
    return (tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

} // namespace quen::um::executables::updater::test_support
