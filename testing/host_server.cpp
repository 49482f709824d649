#include "testing/host_server.hpp"

#include "testing/unix_program.hpp"

#include <chrono>
#include <fstream>

namespace quen::um::executables::updater::test_support {

using namespace std::chrono_literals;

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

    // A loaded machine can take seconds to start python3.
    port_ = static_cast<std::uint16_t>(
        std::stoi(wait_for_outcome(root_ / L"ready", root_ / L"failed", 60s, "the start of " + script)));
}

host_server::~host_server()
{
    std::ofstream(root_ / L"stop").flush();
    // The host process gives Wine no handle to wait on; its last word does.
    wait_for_file(root_ / L"stopped", 10s);
}

std::string host_server::origin(const std::string& host) const
{
    return (tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

} // namespace quen::um::executables::updater::test_support
