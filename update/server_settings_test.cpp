/*
 * Tests how get_server_settings picks a server: "--bd" first, then the local endpoint, then the
 * default. Command-line cases are a parameter table run through settings_for. Local-endpoint cases
 * create or remove the real marker in the installation folder and start a loopback server, whose
 * requests() count shows whether a probe was made. The probe's time-out is checked on its own
 * against a listener that never replies.
 */
#include "update/server_settings.hpp"

#include "app/build_settings.hpp"
#include "app/installation_paths.hpp"
#include "app/updater_context.hpp"
#include "update/local_endpoint_probe.hpp"
#include "testing/case_name.hpp"
#include "testing/loopback_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

const std::string default_url(default_update_base_url);
const std::string suffix(environment_domain_suffix);

// The one-argument form uses the build's local endpoint; cases that give "--bd" a value return
// before it is reached.
server_settings settings_for(const std::wstring& command_line)
{
    updater_context context;
    context.command_line = command_line;
    return get_server_settings(context);
}

// The local endpoint's cases run their own server on a free port and hand its
// URL to the lookup: whatever else listens on the build's endpoint (a
// developer's own update server, ./run.sh, another clone's tests) cannot
// answer them.
std::string endpoint_of(const test_support::loopback_server& server)
{
    return "http://127.0.0.1:" + std::to_string(server.port());
}

// The two-argument form passes the test server's URL as the local endpoint, so only that server
// can answer the probe.
server_settings settings_for(const std::wstring& command_line, const std::string& endpoint)
{
    updater_context context;
    context.command_line = command_line;
    return get_server_settings(context, endpoint);
}

// Only reply_200 selects the local server; a 204 success and a 302 redirect both show that any
// other status falls back to the default.
const std::string reply_200 = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nlocal";
const std::string reply_204 = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
const std::string reply_302 =
    "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct settings_case : test_support::named_case {
    std::wstring command_line;
    std::string base_url;
    std::string credential;
};

class ServerSettingsOfTheCommandLine : public testing::TestWithParam<settings_case> {};

// use_tls is true in every case, because both environment settings and the fallback start from
// default_settings.
TEST_P(ServerSettingsOfTheCommandLine, GiveTheExpectedServer)
{
    const auto& expected = GetParam();
    const auto settings = settings_for(expected.command_line);
    EXPECT_EQ(settings.base_url, expected.base_url);
    EXPECT_EQ(settings.credential, expected.credential);
    EXPECT_TRUE(settings.use_tls);
}

// Traces: "--bd dev:a:b" splits at the first colon into name "dev" and credential "a:b". "--bd
// :abc" has an empty name, which fails is_environment_name, so the URL stays default but the
// credential is kept. "--BD" and "--bd=dev" do not equal "--bd" exactly, so they are not found.
// "--other --bd" has nothing after the switch and falls through.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerSettingsOfTheCommandLine,
    testing::Values(
        settings_case{"NameOnly", L"--bd dev", "https://dev" + suffix, ""},
        settings_case{"NameAndCredential", L"--bd dev:abc", "https://dev" + suffix, "abc"},
        settings_case{"OnlyTheFirstColonSplits", L"--bd dev:a:b", "https://dev" + suffix, "a:b"},
        settings_case{"EmptyCredential", L"--bd dev:", "https://dev" + suffix, ""},
        settings_case{"EmptyNameKeepsTheCredential", L"--bd :abc", default_url, "abc"},
        settings_case{"NameWithDotIsIgnored", L"--bd dev.example", default_url, ""},
        settings_case{"NameWithSlashIsIgnored", L"--bd dev/x", default_url, ""},
        settings_case{"NameWithDotKeepsTheCredential", L"--bd dev.example:abc", default_url, "abc"},
        settings_case{"EmptyValue", L"--bd \"\"", default_url, ""},
        settings_case{"SwitchAfterOtherArguments", L"--other 1 --bd qa", "https://qa" + suffix, ""},
        settings_case{"OnlyTheFirstSwitchCounts", L"--bd first --bd second", "https://first" + suffix, ""},
        settings_case{"SwitchAsLastArgument", L"--other --bd", default_url, ""},
        settings_case{"OtherLetterCase", L"--BD dev", default_url, ""},
        settings_case{"JoinedWithEquals", L"--bd=dev", default_url, ""},
        settings_case{"NoArguments", L"", default_url, ""},
        // Only letters, digits and '-' make a name; anything else could send
        // the credential to a host of the value's choosing.
        settings_case{"PlainNameWithDigitsAndDash", L"--bd qa-2", "https://qa-2" + suffix, ""},
        settings_case{"NameWithQuestionMarkIsIgnored", L"--bd evil?:abc", default_url, "abc"},
        settings_case{"NameWithHashIsIgnored", L"--bd evil#", default_url, ""},
        settings_case{"NameWithAtIsIgnored", L"--bd evil@dev", default_url, ""},
        settings_case{"NameWithBackslashIsIgnored", L"--bd evil\\x", default_url, ""},
        settings_case{"ColonEndsTheNameBeforeAHostPort", L"--bd dev:443@evil", "https://dev" + suffix, "443@evil"},
        settings_case{"NameWithBlankIsIgnored", L"--bd \"ev il\"", default_url, ""},
        settings_case{"NameOutsideAsciiIsIgnored", L"--bd d\u00e9v", default_url, ""}),
    test_support::case_name());

// The marker lives in the real installation folder of the test prefix.
class LocalEndpoint : public testing::Test {
protected:
    // remove_all clears a marker left as either a file or a folder, so each test starts without
    // one. The parent is created so that make_marker_file's ofstream can open.
    void SetUp() override
    {
        marker_ = *get_local_marker_path();
        fs::create_directories(marker_.parent_path());
        fs::remove_all(marker_);
    }
    void TearDown() override
    {
        // marker_ stays empty if SetUp stopped before assigning it; remove_all on an empty path is
        // then skipped.
        if (!marker_.empty()) {
            fs::remove_all(marker_);
        }
    }

    void make_marker_folder() { fs::create_directories(marker_); }
    void make_marker_file() { std::ofstream(marker_) << "marker"; }

    static void expect_default(const server_settings& settings)
    {
        EXPECT_EQ(settings.base_url, default_url);
        EXPECT_EQ(settings.credential, "");
        EXPECT_TRUE(settings.use_tls);
    }

    fs::path marker_;
};

// A folder counts as the marker. One request shows exactly one probe was made.
TEST_F(LocalEndpoint, MarkerFolderAndAnswer200SelectTheLocalServerWithoutTls)
{
    test_support::loopback_server server({0, reply_200});
    ASSERT_TRUE(server.listening());
    make_marker_folder();
    const auto settings = settings_for(L"", endpoint_of(server));
    EXPECT_EQ(settings.base_url, endpoint_of(server));
    EXPECT_EQ(settings.credential, "");
    EXPECT_FALSE(settings.use_tls);
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(LocalEndpoint, MarkerFileCountsAsPresent)
{
    test_support::loopback_server server({0, reply_200});
    ASSERT_TRUE(server.listening());
    make_marker_file();
    EXPECT_FALSE(settings_for(L"", endpoint_of(server)).use_tls);
}

// Without the marker, the && in local_server_settings stops before the probe, so the server sees
// no request.
TEST_F(LocalEndpoint, WithoutMarkerNoProbeIsMade)
{
    test_support::loopback_server server({0, reply_200});
    ASSERT_TRUE(server.listening());
    expect_default(settings_for(L"--other", endpoint_of(server)));
    EXPECT_EQ(server.requests(), 0);
}

// "--bd" returns before local_server_settings is called, so the marker is never tested and no
// probe is made.
TEST_F(LocalEndpoint, EnvironmentSwitchTakesPrecedenceAndNoProbeIsMade)
{
    test_support::loopback_server server({0, reply_200});
    ASSERT_TRUE(server.listening());
    make_marker_folder();
    const auto settings = settings_for(L"--bd dev", endpoint_of(server));
    EXPECT_EQ(settings.base_url, "https://dev" + suffix);
    EXPECT_TRUE(settings.use_tls);
    EXPECT_EQ(server.requests(), 0);
}

// Each reply gets a fresh server. Exactly one request under 302 means the Location header was not
// fetched.
TEST_F(LocalEndpoint, OnlyStatus200Counts)
{
    make_marker_folder();
    for (const auto& reply : {reply_204, reply_302}) {
        test_support::loopback_server server({0, reply});
        ASSERT_TRUE(server.listening());
        expect_default(settings_for(L"", endpoint_of(server)));
        EXPECT_EQ(server.requests(), 1) << "a redirect is not followed";
    }
}

// The server is destroyed at the end of the block, so the URL names a port with no listener. The
// failed connection gives the default.
TEST_F(LocalEndpoint, ClosedPortGivesTheDefaultServer)
{
    make_marker_folder();
    std::string closed;
    {
        // A port that was free a moment ago and has no listener any more.
        const test_support::loopback_server server({0, reply_200});
        ASSERT_TRUE(server.listening());
        closed = endpoint_of(server);
    }
    expect_default(settings_for(L"", closed));
}

// A build that ships sets the endpoint empty: the marker and a server that
// would answer are then never asked.
TEST_F(LocalEndpoint, AnEmptyEndpointHasNoLocalRoad)
{
    // An empty endpoint returns before the marker path is even taken. The same marker and server
    // then yield the local settings once the URL is given, which isolates the empty endpoint as
    // the only reason.
    test_support::loopback_server server({0, reply_200});
    ASSERT_TRUE(server.listening());
    make_marker_folder();
    EXPECT_EQ(local_server_settings(""), std::nullopt);
    expect_default(settings_for(L"", ""));
    EXPECT_EQ(server.requests(), 0);
    ASSERT_TRUE(local_server_settings(endpoint_of(server))) << "the same state with the endpoint gives the local settings";
    EXPECT_EQ(server.requests(), 1);
}

// The build's own endpoint is only read, never served: plain HTTP on this
// machine, since the probe sends it no credential and checks no certificate.
TEST(LocalEndpointOfTheBuild, IsPlainHttpOnTheLoopbackWithAPort)
{
    const std::string url(local_endpoint_url);
    if (url.empty()) {
        GTEST_SKIP() << "built without the local endpoint";
    }
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    const auto port = url.substr(prefix.size());
    ASSERT_FALSE(port.empty()) << url;
    EXPECT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << url;
    EXPECT_LE(std::stoul(port), 65535U) << url;
}

TEST(LocalEndpointProbe, AListenerThatNeverAnswersCostsOnlyTheTimeOuts)
{
    // Reads the request and then holds the connection without a word.
    const test_support::loopback_server listener({});
    ASSERT_TRUE(listener.listening());
    const auto start = std::chrono::steady_clock::now();
    // The listener reads the request but never replies, so only the probe's own time-outs can make
    // this return false.
    EXPECT_FALSE(local_endpoint_answers("http://127.0.0.1:" + std::to_string(listener.port())));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(listener.requests(), 1) << "the probe was connected, asked and waited for an answer";
    // Bounded, not timed: anything near the total time-out passes, a probe
    // that waits for the answer without end does not.
    EXPECT_GE(elapsed, local_probe_total_timeout - std::chrono::milliseconds(100));
    EXPECT_LT(elapsed, local_probe_total_timeout + std::chrono::seconds(15));
}

} // namespace
} // namespace quen::um::executables::updater
