#include "install/scheduled_task.hpp"

#include "app/logger.hpp"
#include "branding/company.hpp"
#include "branding/product_names.hpp"
#include "platform/com_owners.hpp"
#include "platform/com_ptr.hpp"
#include "platform/raise.hpp"

#include <windows.h>

#include <comdef.h>
#include <taskschd.h>

namespace quen::um::executables::updater {
namespace {

// Every string handed to the Task Scheduler is a COM string that the call
// owns. One that cannot be allocated raises the COM support error, which the
// elevation does not take for a failed task run.
unique_bstr com_string(std::wstring_view text)
{
    unique_bstr value(text);
    if (!value) {
        throw _com_error(E_OUTOFMEMORY);
    }
    return value;
}

// A VT_BSTR variant holding a copy of the text.
void set_string(unique_variant& variant, std::wstring_view text)
{
    VARIANT* slot = variant.put();
    slot->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (slot->bstrVal == nullptr) {
        throw _com_error(E_OUTOFMEMORY);
    }
    slot->vt = VT_BSTR;
}

// Wine's Task Scheduler answers E_NOTIMPL to these two; elsewhere any failure
// raises. Gives whether the value was set.
bool set_where_supported(failure_location_id site, HRESULT hr)
{
    if (hr == E_NOTIMPL) {
        return false;
    }
    check_hresult(site, hr);
    return true;
}

struct task_scheduler {
    com_ptr<ITaskService> service;
    com_ptr<ITaskFolder> root_folder;
};

// The opening steps of every operation: the local machine, the caller's own
// account, the root folder.
task_scheduler open_task_scheduler()
{
    task_scheduler scheduler;
    check_hresult(0x3b6e0f1d94a2c857, CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_ITaskService, scheduler.service.put_void()));
    const unique_variant server, user, domain, password;
    check_hresult(0x9d04c7e2a3f5186b,
          scheduler.service->Connect(server.get(), user.get(), domain.get(), password.get()));
    const auto root = com_string(L"\\");
    check_hresult(0x51e8a6c03d7f92b4, scheduler.service->GetFolder(root.get(), scheduler.root_folder.put()));
    return scheduler;
}

void describe(ITaskDefinition& definition)
{
    com_ptr<IRegistrationInfo> info;
    check_hresult(0xa65c0e9f31b7d842, definition.get_RegistrationInfo(info.put()));
    // The author and the description only label the task; it works without them.
    const auto author = com_string(company_name);
    const auto description = com_string(updater_task_name);
    info->put_Author(author.get());
    info->put_Description(description.get());
}

// Gives whether the platform took both the logon type and the run level.
bool set_principal(ITaskDefinition& definition)
{
    com_ptr<IPrincipal> principal;
    check_hresult(0x0f9b4d2c6e81a573, definition.get_Principal(principal.put()));
    const bool logon_set =
        set_where_supported(0xc3827e5b1a06f9d4, principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN));
    const bool run_level_set =
        set_where_supported(0x6d1f0a8e47c3b259, principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST));
    return logon_set && run_level_set;
}

void set_settings(ITaskDefinition& definition)
{
    com_ptr<ITaskSettings> settings;
    check_hresult(0xb8e24c7f09d3a615, definition.get_Settings(settings.put()));
    check_hresult(0x4a97d1e6c2b05f83, settings->put_MultipleInstances(TASK_INSTANCES_IGNORE_NEW));
    check_hresult(0xf2063b8d5e17ac49, settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE));
    check_hresult(0x1d5ca7042f9e83b6, settings->put_StopIfGoingOnBatteries(VARIANT_FALSE));
    check_hresult(0x93b7e15a60c4d28f, settings->put_AllowHardTerminate(VARIANT_TRUE));
    check_hresult(0x5ef8206d3b9a41c7, settings->put_StartWhenAvailable(VARIANT_FALSE));
    check_hresult(0xc71d94b8a2e3056f, settings->put_RunOnlyIfNetworkAvailable(VARIANT_FALSE));
    check_hresult(0x38a5f0c96d4e1b72, settings->put_AllowDemandStart(VARIANT_TRUE));
    check_hresult(0xae496b1f075d3c28, settings->put_Enabled(VARIANT_TRUE));
    check_hresult(0x670c3e8a94f2d51b, settings->put_RunOnlyIfIdle(VARIANT_FALSE));
    check_hresult(0xd93f2a51c8b6047e, settings->put_WakeToRun(VARIANT_FALSE));
    const auto no_limit = com_string(L"PT0S");
    check_hresult(0x2b84d6e0f1a9c735, settings->put_ExecutionTimeLimit(no_limit.get()));
}

void add_exec_action(ITaskDefinition& definition, const std::wstring& installation_folder)
{
    com_ptr<IActionCollection> actions;
    check_hresult(0x84c1e7a25d03f96b, definition.get_Actions(actions.put()));
    com_ptr<IAction> action;
    check_hresult(0x19f6b3d8e2a7c450, actions->Create(TASK_ACTION_EXEC, action.put()));
    com_ptr<IExecAction> exec;
    check_hresult(0xe5a02c9b7f6d1384, action.query_to(exec));
    const auto path = com_string((std::filesystem::path(installation_folder) / updater_image_name).native());
    const auto working_directory = com_string(installation_folder);
    // The Task Scheduler puts the first value of a run request in its place.
    const auto arguments = com_string(L"$(Arg0)");
    check_hresult(0x7b3e9f14a6c8d20e, exec->put_Path(path.get()));
    check_hresult(0xc0d84a6e3b1f5972, exec->put_WorkingDirectory(working_directory.get()));
    check_hresult(0x4f2b7c05d9e6a183, exec->put_Arguments(arguments.get()));
}

} // namespace

void register_updater_task(const std::wstring& installation_folder)
{
    const auto scheduler = open_task_scheduler();
    com_ptr<ITaskDefinition> definition;
    check_hresult(0x28d3f6b07a9e145c, scheduler.service->NewTask(0, definition.put()));
    describe(*definition.get());
    const bool principal_complete = set_principal(*definition.get());
    set_settings(*definition.get());
    add_exec_action(*definition.get(), installation_folder);

    const auto name = com_string(updater_task_name);
    const unique_variant user, password;
    unique_variant security_descriptor;
    set_string(security_descriptor, std::wstring_view{});
    com_ptr<IRegisteredTask> registered;
    check_hresult(0x96e3a0d2b47c158f,
          scheduler.root_folder->RegisterTaskDefinition(name.get(), definition.get(), TASK_CREATE_OR_UPDATE, user.get(),
                                         password.get(), TASK_LOGON_INTERACTIVE_TOKEN,
                                         security_descriptor.get(), registered.put()));
    if (!principal_complete) {
        get_logger(updater_logger_name)
            ->warn("The Task Scheduler cannot set the task's logon type or run level (E_NOTIMPL); "
                   "registered without them");
    }
}

void run_updater_task(std::wstring_view command_line)
{
    const auto scheduler = open_task_scheduler();
    const auto name = com_string(updater_task_name);
    com_ptr<IRegisteredTask> task;
    check_hresult(0xa2f7c81e6d39b054, scheduler.root_folder->GetTask(name.get(), task.put()));

    TASK_STATE state = TASK_STATE_UNKNOWN;
    check_hresult(0x5c0e3b97f2a4d816, task->get_State(&state));
    // A disabled task, one still running, or any other state: not run.
    if (state != TASK_STATE_READY) {
        raise_win32(0xe81d4f6a03c7b29d, ERROR_NOT_READY);
    }

    unique_variant argument;
    set_string(argument, command_line);
    com_ptr<IRunningTask> running;
    check_hresult(0x3f96a2c5e1b0d748, task->Run(argument.get(), running.put()));

    // The run is already accepted here; a negative result of the task's last
    // run still counts as a failed elevation, so the caller tries "runas".
    LONG last_result = 0;
    check_hresult(0xb05e8d13a7f6c429, task->get_LastTaskResult(&last_result));
    if (last_result < 0) {
        raise_hresult(0x62a9f4e0c83d1b57, last_result);
    }
}

void delete_updater_task()
{
    const auto scheduler = open_task_scheduler();
    const auto name = com_string(updater_task_name);
    check_hresult(0xd4b16e92f05a3c7e, scheduler.root_folder->DeleteTask(name.get(), 0));
}

} // namespace quen::um::executables::updater
