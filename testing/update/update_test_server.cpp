/*
 * Steers the Python update server through files in its root folder: each scenario's reply spec is
 * "<scenario>.json", and the server's last request and its ".paused" and ".resume" markers lie
 * beside it, so each method only writes, reads or removes those files. make_reply_body runs the
 * script's archive mode once, and test_pattern recomputes the server's pattern bytes in C++.
 */
#include "testing/update/update_test_server.hpp"

#include "testing/file_bytes.hpp"
#include "testing/unix_program.hpp"

#include <chrono>

namespace quen::um::executables::updater::test_support {

using namespace std::chrono_literals;

// root_ is declared before server_, so its folder exists before the server is started on it.
update_test_server::update_test_server(const std::optional<tls_identity>& tls)
    : server_("update_server.py", {}, root_.path(), tls)
{
}

std::string update_test_server::base_url(const std::string& scenario) const
{
    return server_.origin() + "/" + scenario;
}

void update_test_server::set_scenario(const std::string& scenario, const nlohmann::json& spec) const
{
    write_bytes(root_.path() / (scenario + ".json"), spec.dump());
    // Removing the old request and markers keeps request() and a pause from showing the previous
    // spec's run.
    std::filesystem::remove(root_.path() / (scenario + ".request.json"));
    std::filesystem::remove(root_.path() / (scenario + ".paused"));
    std::filesystem::remove(root_.path() / (scenario + ".resume"));
}

void update_test_server::resume(const std::string& scenario) const
{
    write_bytes(root_.path() / (scenario + ".resume"), "");
}

nlohmann::json update_test_server::request(const std::string& scenario) const
{
    const auto path = root_.path() / (scenario + ".request.json");
    if (!std::filesystem::exists(path)) {
        // Null until the scenario is requested again after set_scenario removed the last record.
        return nullptr;
    }
    return nlohmann::json::parse(file_bytes(path));
}

std::string make_reply_body(const nlohmann::json& parts)
{
    const temp_folder folder;
    const auto spec = folder.path() / L"spec.json";
    const auto out = folder.path() / L"body.bin";
    write_bytes(spec, parts.dump());
    start_unix_program(host_python, {host_script("update_server.py"), "archive", unix_path(spec), unix_path(out)});
    return wait_for_outcome(out, folder.path() / L"body.bin.error", 30s, "the archive builder for " + parts.dump());
}

std::string test_pattern(std::size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Example: seed 1 gives 131 for byte 0 and 138 for byte 1; from byte 509 on, the i / 509
        // term adds one more.
        bytes[i] = static_cast<char>((static_cast<std::size_t>(seed) * 131 + i * 7 + i / 509) & 0xFF);
    }
    return bytes;
}

} // namespace quen::um::executables::updater::test_support
