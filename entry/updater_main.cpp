#include "entry/updater_main.hpp"

#include "app/core_process_lookup.hpp"
#include "app/crash_reporter_start.hpp"
#include "app/fatal_error_report.hpp"
#include "app/installation_paths.hpp"
#include "app/logger.hpp"
#include "app/updater_context.hpp"
#include "entry/startup_steps.hpp"
#include "install/start_roads.hpp"
#include "platform/com_owners.hpp"
#include "platform/gdiplus_startup.hpp"
#include "platform/raise.hpp"
#include "platform/result_exception.hpp"
#include "ui/eula_dialog.hpp"
#include "update/run_core.hpp"

#include <objbase.h>

#include <stdexcept>

namespace quen::um::executables::updater {
namespace {

// Start-up, in this order:
//  1. the crash reporter (its failure is only logged);
//  2. GDI+;
//  3. consent: "InstallLocation", a stored "eula_consent", or the agreement;
//  4. the COM multithreaded apartment with process-wide security;
//  5. the wait for the process named by "IGNORE_CORE";
//  6. the running-core lookup, skipping that process;
//  7. the installation folder;
//  8-11. the command line, "Global\TarvendoUpdater", the token's elevation,
//     gathered into the record;
//  12. the "-u" pairs handed to a running core (elevated, only the
//     installation's own core image is started for it);
//  13. the start road, which takes the record.
// Locals are released in reverse order on every exit path, so a failure reaches
// the reporters after the event is closed and COM is left.
int run_start_up(HINSTANCE module_instance, const wchar_t* command_line)
{
    crash_reporter_client crash_client;
    const int crash_status = initialize_crash_handler(module_instance, crash_client, "updater");
    if (crash_status != crash_handler_started) {
        get_logger(updater_logger_name)->warn("Failed to initialize crash handler: {}", crash_status);
    }

    start_gdiplus();

    if (!settle_consent(show_eula_dialog)) {
        return 1;
    }

    const com_apartment apartment(COINIT_MULTITHREADED);
    if (FAILED(apartment.result())) {
        fail_fast_hresult(apartment.result());
    }
    check_hresult(0xedf1a68946c5b0c9, CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr));

    const std::uint32_t ignored_process = read_ignore_core();
    wait_for_process(ignored_process);

    const std::optional<DWORD> core = find_core_process(ignored_process);

    const std::filesystem::path installation = require_target_installation_path();

    std::wstring line = command_line != nullptr ? command_line : L"";

    instance_event instance = create_instance_event();

    const bool elevated = read_token_elevation();

    updater_context context;
    context.command_line = std::move(line);
    context.installation_path = installation;
    context.instance_state = instance.state;
    context.instance_event = std::move(instance.event);
    context.module_instance = module_instance;
    context.core_process_id = core.value_or(0);
    context.elevated = elevated;

    if (context.core_process_id != 0) {
        const core_search search = context.elevated ? core_search::installation_only : core_search::current_folder_first;
        hand_over_update_arguments(context, [search](const std::wstring& arguments) { return run_core(arguments, search); });
    }

    if (context.elevated) {
        run_elevated(std::move(context));
    } else {
        run_unelevated(std::move(context));
    }
    return 0;
}

} // namespace

int updater_main(HINSTANCE module_instance, const wchar_t* command_line)
{
    try {
        return run_start_up(module_instance, command_line);
    } catch (const ResultException& e) {
        report_fatal_result_exception(e);
        return 0;
    } catch (const std::exception& e) {
        report_fatal_exception(e);
        return 1;
    }
}

} // namespace quen::um::executables::updater
