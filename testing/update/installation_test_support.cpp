/*
 * Helpers for update tests that work on the real target installation folder: emptying it, listing
 * it, and looking for staging data this process left behind.
 */
#include "testing/update/installation_test_support.hpp"

#include "app/installation_paths.hpp"
#include "platform/remove_tree.hpp"
#include "transaction/transaction_backend.hpp"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

namespace quen::um::executables::updater::test_support {

namespace fs = std::filesystem;

fs::path fresh_installation_folder()
{
    const auto folder = get_target_installation_path();
    if (!folder) {
        throw std::runtime_error("no installation folder");
    }
    // Read-only files a test left go too.
    remove_tree(*folder);
    fs::create_directories(*folder);
    return *folder;
}

std::vector<std::string> listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Lists one level only, sorted, with directories marked by a trailing slash: "b.txt" and
        // folder "a" give ["a/", "b.txt"].
        names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool staged_data_left()
{
    // The staged backend stages below ".transactions" in the folder it writes to.
    const auto installation = get_target_installation_path();
    if (!installation) {
        return false;
    }
    const fs::path root = *installation / L".transactions";
    std::error_code ec;
    const std::string own = std::to_string(GetCurrentProcessId()) + "-";
    // Only entries named with this process id and a dash count, such as "1234-…" for process 1234;
    // a missing folder gives an error and so false.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(own, 0) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace quen::um::executables::updater::test_support
