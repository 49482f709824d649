#include "entry/startup_steps.hpp"

#include "app/installation_paths.hpp"
#include "platform/result_exception.hpp"
#include "testing/case_name.hpp"
#include "testing/child_process.hpp"
#include "testing/file_bytes.hpp"
#include "testing/product_keys.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

using test_support::remove_product_keys;

// Opening for read succeeds only when the key exists. The handle closes with `key`.
bool key_exists(const wchar_t* path)
{
    unique_hkey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// The size counts the terminating null, so for example "ab" is stored as (2 + 1) * 2 = 6 bytes.
void store_install_location(const std::wstring& text)
{
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, uninstall_key_path, install_location_value, REG_SZ, text.c_str(),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// Writes a value of any type and raw bytes, so tests can plant values that settle_consent itself
// never writes.
void store_consent(DWORD type, const std::vector<BYTE>& data)
{
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, product_key_path, consent_value_name, type, data.data(),
                              static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
}

struct stored_value {
    DWORD type = 0;
    std::vector<BYTE> data;
};

// The first query, with no data buffer, learns only the type and size; the second fetches the
// bytes. A zero-length value skips the second call, and an absent value gives nullopt.
std::optional<stored_value> read_consent()
{
    stored_value value;
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, product_key_path, consent_value_name, RRF_RT_ANY, &value.type, nullptr,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.data.resize(size);
    if (size > 0) {
        RegGetValueW(HKEY_CURRENT_USER, product_key_path, consent_value_name, RRF_RT_ANY, nullptr, value.data.data(),
                     &size);
    }
    return value;
}

// Every case starts without the product's keys and leaves none behind.
class Consent : public testing::Test {
protected:
    // Clearing before and after each case means a leftover value cannot decide the next case.
    void SetUp() override { remove_product_keys(); }
    void TearDown() override { remove_product_keys(); }

    // Stands in for the agreement dialog and counts how often it was asked.
    std::function<bool()> user_who_answers(bool accepts)
    {
        // Captures the fixture, so every call lands in questions_. The fixture outlives each
        // settle_consent call.
        return [this, accepts] {
            ++questions_;
            return accepts;
        };
    }

    int questions_ = 0;
};

TEST_F(Consent, InstallLocationSkipsTheAgreementAndOpensNoProductKey)
{
    store_install_location(L"C:\\users\\me\\AppData\\Local\\Tarvendo");
    EXPECT_TRUE(settle_consent(user_who_answers(false)));
    EXPECT_EQ(questions_, 0);
    // has_install_location returns before RegCreateKeyW, so the product key is never created.
    EXPECT_FALSE(key_exists(product_key_path));
}

TEST_F(Consent, EmptyOrTooLongInstallLocationIsNoConsent)
{
    // Both locations count as none and fall through to the dialog, which declines each time, so
    // questions_ reaches 2.
    store_install_location(L"");
    EXPECT_FALSE(settle_consent(user_who_answers(false)));
    store_install_location(std::wstring(260, L'x'));
    EXPECT_FALSE(settle_consent(user_who_answers(false)));
    EXPECT_EQ(questions_, 2);
}

TEST_F(Consent, StoredConsentOfAnyDataCounts)
{
    // An empty value, a zero byte, and eight bytes all count, because no data buffer is passed to
    // the query and only the value's presence and type are looked at.
    for (const auto& data : {std::vector<BYTE>{}, std::vector<BYTE>{0x00}, std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8}}) {
        store_consent(REG_BINARY, data);
        EXPECT_TRUE(settle_consent(user_who_answers(false))) << data.size() << " bytes";
    }
    EXPECT_EQ(questions_, 0);
}

TEST_F(Consent, ConsentValueOfAnotherTypeDoesNotCount)
{
    // Refused by the type check alone, so the dialog is asked once and declines.
    store_consent(REG_DWORD, {1, 0, 0, 0});
    EXPECT_FALSE(settle_consent(user_who_answers(false)));
    EXPECT_EQ(questions_, 1);
}

TEST_F(Consent, AcceptanceIsStoredAsOneByte)
{
    EXPECT_TRUE(settle_consent(user_who_answers(true)));
    EXPECT_EQ(questions_, 1);
    const auto stored = read_consent();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(stored->data, std::vector<BYTE>{0x01});
    // The next start finds it and asks no more.
    EXPECT_TRUE(settle_consent(user_who_answers(false)));
    EXPECT_EQ(questions_, 1);
}

TEST_F(Consent, DeclineStoresNothing)
{
    EXPECT_FALSE(settle_consent(user_who_answers(false)));
    // A decline returns before RegSetValueExW, so nothing is left to read.
    EXPECT_FALSE(read_consent().has_value());
}

struct ignore_core_case : test_support::named_case {
    const char* value; // null: the variable is not set
    std::uint32_t expected;
};

class ReadIgnoreCore : public testing::TestWithParam<ignore_core_case> {
protected:
    // A null value removes the variable, so the next case starts without it.
    void TearDown() override { SetEnvironmentVariableA("IGNORE_CORE", nullptr); }
};

TEST_P(ReadIgnoreCore, ParsesLikeAtol)
{
    SetEnvironmentVariableA("IGNORE_CORE", GetParam().value);
    EXPECT_EQ(read_ignore_core(), GetParam().expected);
}

// The buffer holds ten characters, so any value of length ten or more gives 0 even when it starts
// with a number. "123456789" fits with its terminator, but "1234567890" and "12       x" do not,
// which shows that length alone decides.
INSTANTIATE_TEST_SUITE_P(Table, ReadIgnoreCore,
                         testing::Values(ignore_core_case{"Absent", nullptr, 0},
                                         ignore_core_case{"Empty", "", 0},
                                         ignore_core_case{"Number", "1234", 1234},
                                         ignore_core_case{"DigitsThenLetters", "12abc", 12},
                                         ignore_core_case{"LeadingBlanksAndSign", "  +42", 42},
                                         ignore_core_case{"NoNumber", "abc", 0},
                                         ignore_core_case{"NineCharacters", "123456789", 123456789},
                                         ignore_core_case{"TenCharacters", "1234567890", 0},
                                         ignore_core_case{"TenCharactersNumberFirst", "12       x", 0},
                                         ignore_core_case{"ManyCharacters", "99999999999999", 0}),
                         test_support::case_name());

// The child sleeps 1.5 s; the check below asks only for 1000 ms, which leaves room for timer
// coarseness.
TARVENDO_TEST_CHILD(sleep_briefly)
{
    Sleep(1500);
    return 0;
}

TEST(WaitForProcess, WaitsUntilTheProcessHasEnded)
{
    const auto child = test_support::start_child(L"sleep_briefly");
    const ULONGLONG started = GetTickCount64();
    wait_for_process(child.id());
    EXPECT_TRUE(child.has_ended());
    EXPECT_GE(GetTickCount64() - started, 1000u);
}

TEST(WaitForProcess, ProcessThatCannotBeOpenedIsNotWaitedFor)
{
    const ULONGLONG started = GetTickCount64();
    // OpenProcess is expected to fail for this id, so nothing is waited for. An id of 0 returns at
    // once, and both together stay under 1000 ms.
    wait_for_process(0x7FFFFFF0);
    wait_for_process(0);
    EXPECT_LT(GetTickCount64() - started, 1000u);
}

TARVENDO_TEST_CHILD(instance_state)
{
    // The state becomes the child's exit code, which the parent reads through wait().
    return create_instance_event().state;
}

TEST(InstanceEvent, FirstInstanceCreatesItAndLaterOnesFindIt)
{
    instance_event first = create_instance_event();
    ASSERT_EQ(first.state, instance_created);
    ASSERT_TRUE(first.event);
    // While `first` holds its handle, the child's CreateEventW finds the existing event.
    EXPECT_EQ(test_support::start_child(L"instance_state").wait(), static_cast<DWORD>(instance_existed));

    // Manual reset and not signalled.
    EXPECT_EQ(WaitForSingleObject(first.event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(first.event.get());
    EXPECT_EQ(WaitForSingleObject(first.event.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // A manual-reset event stays signalled after a successful wait, so a second zero-time wait
    // still succeeds.
    EXPECT_EQ(WaitForSingleObject(first.event.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));

    // Closing the last handle destroys the named event, so the next child creates it anew.
    first.event.reset();
    EXPECT_EQ(test_support::start_child(L"instance_state").wait(), static_cast<DWORD>(instance_created));
}

TEST(InstanceEvent, ObjectOfAnotherKindUnderTheNameRaises)
{
    // An object of another kind under the event's name makes CreateEventW fail, and
    // create_instance_event raises with its own location tag.
    const unique_handle mutex(CreateMutexW(nullptr, FALSE, instance_event_name));
    ASSERT_TRUE(mutex);
    try {
        (void)create_instance_event();
        FAIL() << "no failure raised";
    } catch (const ResultException& e) {
        EXPECT_EQ(e.GetErrorCode(), static_cast<HRESULT>(0x80070006u)); // ERROR_INVALID_HANDLE
        EXPECT_EQ(e.GetFailureInfo().location, 0xa05b7ddd199e5f87u);
    }
}

TARVENDO_TEST_CHILD(token_elevation)
{
    return read_token_elevation() ? 1 : 0;
}

// Processes under Wine start elevated and carry a linked limited token; a
// child started with that token is not elevated.
test_support::child_process start_child_with_linked_token(const std::wstring& name)
{
    unique_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        throw std::runtime_error("OpenProcessToken");
    }
    TOKEN_LINKED_TOKEN linked{};
    DWORD returned = 0;
    if (!GetTokenInformation(token.get(), TokenLinkedToken, &linked, sizeof(linked), &returned)) {
        throw std::runtime_error("GetTokenInformation(TokenLinkedToken)");
    }
    // Owns the linked token handle until start_child has used it.
    const unique_handle limited(linked.LinkedToken);
    return test_support::start_child(name, {}, limited.get());
}

TEST(TokenElevation, ElevatedAndLimitedProcessesReadTheirOwnState)
{
    // The test process and a normally started child are both elevated; only the child started with
    // the linked token reads 0.
    EXPECT_TRUE(read_token_elevation());
    EXPECT_EQ(test_support::start_child(L"token_elevation").wait(), 1u);
    EXPECT_EQ(start_child_with_linked_token(L"token_elevation").wait(), 0u);
}

// A core stand-in that records what it was given and answers as told.
struct fake_core {
    // Returned for every call; nullopt stands for a core run that yields no exit code.
    std::optional<std::uint32_t> answer;
    std::vector<std::wstring> calls;

    core_runner runner()
    {
        // Captures the fake, so the fake must outlive the runner it hands out.
        return [this](const std::wstring& arguments) {
            calls.push_back(arguments);
            return answer;
        };
    }
};

struct hand_over_case : test_support::named_case {
    std::wstring command_line;
    std::int32_t instance_state;
    std::optional<std::uint32_t> core_answer;
    std::wstring expected_arguments;
    std::wstring expected_command_line;
};

class HandOverUpdateArguments : public testing::TestWithParam<hand_over_case> {};

TEST_P(HandOverUpdateArguments, StartsTheCoreOnceAndActsOnItsAnswer)
{
    const auto& c = GetParam();
    updater_context context;
    context.command_line = c.command_line;
    context.instance_state = c.instance_state;
    context.core_process_id = 4321;
    fake_core core{c.core_answer, {}};
    hand_over_update_arguments(context, core.runner());
    // Exactly one core start per hand-over, with the expected arguments.
    EXPECT_EQ(core.calls, std::vector<std::wstring>{c.expected_arguments});
    EXPECT_EQ(context.command_line, c.expected_command_line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandOverUpdateArguments,
    testing::Values(
        hand_over_case{"TakenOverDropsThePairs", L"-x -u tarvendo://a -y", instance_created, 0u,
                       L"--update -u tarvendo://a", L"-x -y"},
        hand_over_case{"OtherInstanceUsesArgs", L"-u \"tarvendo://b c\"", instance_existed, 0u,
                       L"--args -u tarvendo://b c", L""},
        hand_over_case{"NoPairsStillStartsTheCoreWithATrailingBlank", L"--bd staging", instance_created, 0u,
                       L"--update ", L"--bd staging"},
        hand_over_case{"TakenOverReJoinsUnquoted", L"\"a b\" -u x", instance_created, 0u, L"--update -u x",
                       L"a b"},
        hand_over_case{"NotFoundKeepsTheCommandLine", L"-x -u tarvendo://a", instance_created, 0xC0000225u,
                       L"--update -u tarvendo://a", L"-x -u tarvendo://a"},
        hand_over_case{"NoAnswerKeepsTheCommandLine", L"-x -u tarvendo://a", instance_existed, std::nullopt,
                       L"--args -u tarvendo://a", L"-x -u tarvendo://a"},
        hand_over_case{"UnexpectedCodeKeepsTheCommandLine", L"-u tarvendo://a", instance_created, 7u,
                       L"--update -u tarvendo://a", L"-u tarvendo://a"},
        // An empty command line stays empty: it does not turn into the
        // program's own path.
        hand_over_case{"EmptyCommandLineStaysEmpty", L"", instance_created, 0u, L"--update ", L""}),
    test_support::case_name());

TARVENDO_TEST_CHILD(hand_over_logging)
{
    // The child logs into the folder it is given, so the parent reads a log of its own.
    test_support::use_as_temporary_folder(child_argument);
    // The answers 0 and not-found log nothing; only the third, 3221225477 in decimal, is logged.
    for (const std::uint32_t answer : {0u, 0xC0000225u, 0xC0000005u}) {
        updater_context context;
        context.command_line = L"-u tarvendo://a";
        fake_core core{answer, {}};
        hand_over_update_arguments(context, core.runner());
    }
    return 0;
}

TEST(HandOverLogging, OnlyAnUnexpectedExitCodeIsLogged)
{
    const test_support::temp_folder temp;
    ASSERT_EQ(test_support::start_child(L"hand_over_logging", temp.path().native()).wait(), 0u);
    const std::string text = test_support::file_bytes(test_support::log_file_in(temp.path()));
    EXPECT_NE(text.find("[updater-executable] warning: Updater received unexpected exit code from core: 3221225477\r\n"),
              std::string::npos)
        << text;
    // Exactly one line shows that neither of the first two answers wrote anything.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

} // namespace
} // namespace quen::um::executables::updater
