/*
 * Wraps the update_server.py server, with a scratch folder as its root. Each scenario is set by
 * writing <scenario>.json there, and a recorded request is read back from <scenario>.request.json.
 * make_reply_body runs the same script in archive mode to build a reply body. test_pattern gives
 * repeatable bytes for file contents.
 */
#include "update/update_test_server.hpp"

#include "testing/unix_program.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quen::um::executables::updater::test_support {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace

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
    write_file(root_.path() / (scenario + ".json"), spec.dump());
    // Deleting the old record means request returns null until a new request for this scenario is
    // recorded, so no earlier request can be read in its place.
    std::filesystem::remove(root_.path() / (scenario + ".request.json"));
}

nlohmann::json update_test_server::request(const std::string& scenario) const
{
    const auto path = root_.path() / (scenario + ".request.json");
    if (!std::filesystem::exists(path)) {
        return nullptr;
    }
    return nlohmann::json::parse(read_file(path));
}

std::string make_reply_body(const nlohmann::json& parts)
{
    const temp_folder folder;
    const auto spec = folder.path() / L"spec.json";
    const auto out = folder.path() / L"body.bin";
    write_file(spec, parts.dump());
    start_unix_program(host_python, {host_script("update_server.py"), "archive", unix_path(spec), unix_path(out)});
    // Waits up to 30 s for either the body file or the builder's error file.
    return wait_for_outcome(out, folder.path() / L"body.bin.error", 30s, "the archive builder for " + parts.dump());
}

std::string test_pattern(std::size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // With seed 1, byte 0 is 131 and byte 1 is 138. Byte 509 is (131 + 3563 + 1) & 0xFF = 111.
        // The i / 509 term keeps the bytes from being the plain 256-byte cycle of i * 7.
        bytes[i] = static_cast<char>((static_cast<std::size_t>(seed) * 131 + i * 7 + i / 509) & 0xFF);
    }
    return bytes;
}

} // namespace quen::um::executables::updater::test_support
