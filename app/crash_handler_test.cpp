#include "app/crash_handler.hpp"

#include "testing/child_process.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

// This test program carries a resource "EXE" 102 of its own. The handler is
// written beside the running executable, so every case runs a copy of this
// program from a folder of its own. The argument names the module whose
// resource is used: this program, or one that has none.
TARVENDO_TEST_CHILD(crash_handler_start)
{
    const HINSTANCE module = child_argument == L"self" ? GetModuleHandleW(nullptr) : GetModuleHandleW(L"kernel32.dll");
    crash_reporter_client client;
    return initialize_crash_handler(module, client, "updater");
}

std::string read_all(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string own_resource()
{
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(102), L"EXE");
    EXPECT_NE(resource, nullptr);
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    return std::string(bytes, SizeofResource(module, resource));
}

class CrashHandlerStart : public testing::Test {
protected:
    void SetUp() override
    {
        copy_ = temp_.path() / L"tarvendo-updater.exe";
        fs::copy_file(test_support::this_executable_path(), copy_);
    }

    DWORD run_copy(const std::wstring& module)
    {
        return test_support::start_process(copy_.native(), L"\"" + copy_.native() +
                                                                L"\" --tarvendo-test-child=crash_handler_start " + module)
            .wait();
    }

    fs::path handler() const { return temp_.path() / L"tarvendo-crash-handler.exe"; }

    test_support::temp_folder temp_;
    fs::path copy_;
};

TEST_F(CrashHandlerStart, HandlerPathIsBesideTheExecutable)
{
    EXPECT_EQ(crash_handler_path(),
              fs::path(test_support::this_executable_path()).parent_path() / L"tarvendo-crash-handler.exe");
}

TEST_F(CrashHandlerStart, MissingHandlerAndNoResourceGivesFiveAndWritesNothing)
{
    EXPECT_EQ(run_copy(L"other"), static_cast<DWORD>(crash_handler_extraction_failed));
    EXPECT_FALSE(fs::exists(handler()));
}

TEST_F(CrashHandlerStart, MissingHandlerIsWrittenFromTheResourceByteForByte)
{
    const std::string payload = own_resource();
    ASSERT_GT(payload.size(), 700u);
    EXPECT_NE(run_copy(L"self"), static_cast<DWORD>(crash_handler_extraction_failed));
    ASSERT_TRUE(fs::exists(handler()));
    EXPECT_EQ(read_all(handler()), payload);
}

// The handler is written under a name of its own beside it first, so an
// extraction that fails leaves nothing the next start would take for it.
TEST_F(CrashHandlerStart, FailedExtractionLeavesNoHandlerAndTheNextStartWritesItWhole)
{
    const fs::path partial = temp_.path() / L"tarvendo-crash-handler.exe.part";
    fs::create_directories(partial / L"blocker");
    EXPECT_EQ(run_copy(L"self"), static_cast<DWORD>(crash_handler_extraction_failed));
    EXPECT_FALSE(fs::exists(handler()));

    fs::remove_all(partial);
    // A longer leftover of an earlier start must not show through.
    std::ofstream(partial, std::ios::binary) << own_resource() << "tail of another build";
    EXPECT_NE(run_copy(L"self"), static_cast<DWORD>(crash_handler_extraction_failed));
    EXPECT_EQ(read_all(handler()), own_resource());
    EXPECT_FALSE(fs::exists(partial));
}

TEST_F(CrashHandlerStart, PresentHandlerIsUsedUnchanged)
{
    std::ofstream(handler(), std::ios::binary) << "damaged or from another build";
    EXPECT_NE(run_copy(L"self"), static_cast<DWORD>(crash_handler_extraction_failed));
    EXPECT_EQ(read_all(handler()), "damaged or from another build");
    // Present counts even without any resource to extract from.
    EXPECT_NE(run_copy(L"other"), static_cast<DWORD>(crash_handler_extraction_failed));
}

} // namespace
} // namespace quen::um::executables::updater
