/*
 * Tests the scheduled-task operations against the real Task Scheduler, in the multithreaded
 * apartment that the operations need. The fixture deletes the task before and after each test, so
 * one test's task never reaches another. The helpers open their own connection to the root folder,
 * read the registered task back, and pull single elements out of its XML, so each check sees what
 * the Task Scheduler stored rather than what the code under test requested. error_of turns a
 * raised ResultException into its HRESULT, so error paths can be compared as values.
 */
#include "install/scheduled_task.hpp"

#include "app/logger.hpp"
#include "testing/log_capture.hpp"

#include "platform/com_ptr.hpp"
#include "platform/com_owners.hpp"
#include "platform/result_exception.hpp"
#include "testing/host_link.hpp"

#include <windows.h>

#include <taskschd.h>

#include <gtest/gtest.h>

#include <string>

namespace quen::um::executables::updater {
namespace {


// Gives S_OK when the operation returns normally, and the failure's code when it raises
// ResultException; any other exception passes through to the test.
HRESULT error_of(auto&& operation)
{
    try {
        operation();
    } catch (const ResultException& failure) {
        return failure.GetErrorCode();
    }
    return S_OK;
}

// The real Task Scheduler of the test's prefix, in the apartment that
// start-up enters; no task is left behind.
class ScheduledTask : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Clears a task a previous run may have left, so every test starts without one.
        delete_task_if_present();
    }
    void TearDown() override
    {
        delete_task_if_present();
        CoUninitialize();
    }

    static void delete_task_if_present()
    {
        // A missing task raises, and that is the expected case here.
        try {
            delete_updater_task();
        } catch (const ResultException&) {
        }
    }

    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void; a failed step is recorded and the returned pointer may be empty.
    com_ptr<ITaskFolder> root_folder()
    {
        com_ptr<ITaskService> service;
        EXPECT_EQ(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                   service.put_void()),
                  S_OK);
        const unique_variant empty;
        EXPECT_EQ(service->Connect(empty.get(), empty.get(), empty.get(), empty.get()), S_OK);
        com_ptr<ITaskFolder> folder;
        const unique_bstr root(L"\\");
        EXPECT_EQ(service->GetFolder(root.get(), folder.put()), S_OK);
        return folder;
    }

    com_ptr<IRegisteredTask> registered_task()
    {
        com_ptr<IRegisteredTask> task;
        const unique_bstr name(updater_task_name);
        EXPECT_EQ(root_folder()->GetTask(name.get(), task.put()), S_OK);
        return task;
    }

    std::wstring task_xml()
    {
        unique_bstr xml;
        EXPECT_EQ(registered_task()->get_Xml(xml.put()), S_OK);
        return std::wstring(xml.view());
    }


    // Registers the task as a user might leave it: disabled by hand.
    void register_disabled_task()
    {
        // Builds the definition by hand, without going through register_updater_task: settings
        // disabled, one exec action with no path, and registration with TASK_LOGON_NONE.
        com_ptr<ITaskService> service;
        ASSERT_EQ(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                   service.put_void()),
                  S_OK);
        const unique_variant empty;
        ASSERT_EQ(service->Connect(empty.get(), empty.get(), empty.get(), empty.get()), S_OK);
        com_ptr<ITaskDefinition> definition;
        ASSERT_EQ(service->NewTask(0, definition.put()), S_OK);
        com_ptr<ITaskSettings> settings;
        ASSERT_EQ(definition->get_Settings(settings.put()), S_OK);
        ASSERT_EQ(settings->put_Enabled(VARIANT_FALSE), S_OK);
        com_ptr<IActionCollection> actions;
        ASSERT_EQ(definition->get_Actions(actions.put()), S_OK);
        com_ptr<IAction> action;
        ASSERT_EQ(actions->Create(TASK_ACTION_EXEC, action.put()), S_OK);
        const unique_bstr name(updater_task_name);
        unique_variant no_descriptor;
        // The variant's type is set first, then the empty COM string is stored through get(),
        // giving the same empty-descriptor argument that register_updater_task passes.
        no_descriptor.put()->vt = VT_BSTR;
        no_descriptor.get().bstrVal = SysAllocString(L"");
        com_ptr<IRegisteredTask> registered;
        ASSERT_EQ(root_folder()->RegisterTaskDefinition(name.get(), definition.get(), TASK_CREATE_OR_UPDATE,
                                                        empty.get(), empty.get(), TASK_LOGON_NONE,
                                                        no_descriptor.get(), registered.put()),
                  S_OK);
    }

    TASK_STATE task_state()
    {
        TASK_STATE state = TASK_STATE_UNKNOWN;
        EXPECT_EQ(registered_task()->get_State(&state), S_OK);
        return state;
    }
};

// Returns the text between the first opening tag and the first closing tag of that name, markup
// included. For "Author" (6 letters), "<Author>" is 8 characters, so start = open + 6 + 2. When
// either tag is absent, it returns "(missing)", which lets a test check that an element is not
// there.
std::wstring element(const std::wstring& xml, const std::wstring& name)
{
    const auto open = xml.find(L"<" + name + L">");
    const auto close = xml.find(L"</" + name + L">");
    if (open == std::wstring::npos || close == std::wstring::npos) {
        return L"(missing)";
    }
    const auto start = open + name.size() + 2;
    return xml.substr(start, close - start);
}

TEST_F(ScheduledTask, RegisteringTwiceLeavesOneTaskWithTheDefinition)
{
    // A path with a space checks that the command and working directory are stored unquoted and
    // whole.
    const std::wstring folder = L"C:\\Users\\Some One\\AppData\\Local\\Tarvendo";
    const test_support::log_capture log(get_logger(updater_logger_name));
    register_updater_task(folder);
    register_updater_task(folder);
    // Where the platform cannot take the run level or the logon type, each
    // registration says so once.
    EXPECT_EQ(log.count_starting_with("warning: The Task Scheduler cannot set"),
              test_support::running_under_wine() ? 2u : 0u);

    const std::wstring xml = task_xml();
    EXPECT_EQ(element(xml, L"Author"), L"Tarvendo Labs");
    EXPECT_EQ(element(xml, L"Description"), L"Tarvendo Game Manager");
    EXPECT_EQ(element(xml, L"Triggers"), L"(missing)") << "no trigger: the task runs only on demand";
    // XML element names pair with the expected text; some differ from the setter names, such as
    // AllowStartOnDemand for put_AllowDemandStart and MultipleInstancesPolicy for
    // put_MultipleInstances.
    const std::pair<const wchar_t*, const wchar_t*> settings[] = {
        {L"MultipleInstancesPolicy", L"IgnoreNew"},
        {L"DisallowStartIfOnBatteries", L"false"},
        {L"StopIfGoingOnBatteries", L"false"},
        {L"AllowHardTerminate", L"true"},
        {L"StartWhenAvailable", L"false"},
        {L"RunOnlyIfNetworkAvailable", L"false"},
        {L"AllowStartOnDemand", L"true"},
        {L"Enabled", L"true"},
        {L"RunOnlyIfIdle", L"false"},
        {L"WakeToRun", L"false"},
        {L"ExecutionTimeLimit", L"PT0S"},
    };
    for (const auto& [name, value] : settings) {
        EXPECT_EQ(element(xml, name), value) << name;
    }
    // Wine keeps neither the action's fields nor the principal's; Windows does.
    if (!test_support::running_under_wine()) {
        // The command is the installation folder joined with the updater's image name by a single
        // backslash.
        EXPECT_EQ(element(xml, L"Command"), folder + L"\\tarvendo-updater.exe");
        EXPECT_EQ(element(xml, L"WorkingDirectory"), folder);
        EXPECT_EQ(element(xml, L"Arguments"), L"$(Arg0)");
        EXPECT_EQ(element(xml, L"LogonType"), L"InteractiveToken");
        EXPECT_EQ(element(xml, L"RunLevel"), L"HighestAvailable");
    }
    EXPECT_EQ(task_state(), TASK_STATE_READY);
}

TEST_F(ScheduledTask, RunRequestThatThePlatformCannotServeRaisesItsError)
{
    register_updater_task(L"C:\\Tarvendo");
    // The argument holds a quoted part. Only failure is required in general; under Wine the exact
    // code must be E_NOTIMPL.
    const HRESULT error = error_of([] { run_updater_task(L"--flag \"a b\""); });
    EXPECT_TRUE(FAILED(error)) << std::hex << error;
    if (test_support::running_under_wine()) {
        EXPECT_EQ(error, E_NOTIMPL) << std::hex << error;
    }
}

TEST_F(ScheduledTask, DisabledTaskIsNotRunAndRegisteringEnablesItAgain)
{
    register_disabled_task();
    ASSERT_EQ(task_state(), TASK_STATE_DISABLED);

    // The disabled state is seen before any run request, so the not-ready error is raised and Run
    // is never called.
    EXPECT_EQ(error_of([] { run_updater_task(L""); }), static_cast<HRESULT>(0x80070015));

    // TASK_CREATE_OR_UPDATE replaces the hand-made definition with one whose settings say enabled,
    // so the state returns to ready.
    register_updater_task(L"C:\\Tarvendo");
    EXPECT_EQ(task_state(), TASK_STATE_READY);
}

TEST_F(ScheduledTask, MissingTaskRaisesOnRunAndOnDelete)
{
    register_updater_task(L"C:\\Tarvendo");
    EXPECT_EQ(error_of([] { delete_updater_task(); }), S_OK);

    com_ptr<IRegisteredTask> task;
    const unique_bstr name(updater_task_name);
    // Checked over the fixture's own connection, independent of the code under test.
    EXPECT_TRUE(FAILED(root_folder()->GetTask(name.get(), task.put())));
    const HRESULT second_delete = error_of([] { delete_updater_task(); });
    // A second delete and a run request both fail with the same code, since each one names a task
    // that no longer exists.
    EXPECT_EQ(second_delete, static_cast<HRESULT>(0x80070002)) << std::hex << second_delete;
    const HRESULT run = error_of([] { run_updater_task(L"x"); });
    EXPECT_EQ(run, static_cast<HRESULT>(0x80070002)) << std::hex << run;
}

} // namespace
} // namespace quen::um::executables::updater
