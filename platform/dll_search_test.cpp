#include "platform/dll_search.hpp"

#include "testing/child_process.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* planted_dll_name = L"tarvendo_planted_library.dll";

// Loads the DLL that lies beside this program, after restricting the search
// when asked to: 1 when it was loaded.
TARVENDO_TEST_CHILD(load_planted_dll)
{
    if (child_argument == L"restricted") {
        restrict_dll_search_to_system_folder();
    }
    return LoadLibraryW(planted_dll_name) != nullptr ? 1 : 0;
}

TEST(DllSearch, DllBesideTheProgramIsNotLoadedOnceRestricted)
{
    // A copy of this program with a DLL of the build planted beside it.
    const test_support::temp_folder folder;
    const fs::path own = test_support::this_executable_path();
    const fs::path copy = folder.path() / own.filename();
    fs::copy_file(own, copy);
    fs::copy_file(own.parent_path() / planted_dll_name, folder.path() / planted_dll_name);

    const auto run = [&copy](const wchar_t* mode) {
        return test_support::start_process(copy, L"\"" + copy.native() + L"\" --tarvendo-test-child=load_planted_dll " +
                                                     mode)
            .wait();
    };
    EXPECT_EQ(run(L"plain"), 1u);
    EXPECT_EQ(run(L"restricted"), 0u);
}

} // namespace
} // namespace quen::um::executables::updater
