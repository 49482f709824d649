#pragma once
// The product's names and fixed texts, in one place: a rename of the product
// or of one of its programs is an edit here.

namespace quen::um::executables::updater {

// Shown to the user: window titles, the shortcut, the version resource.
inline constexpr const wchar_t* product_display_name = L"Tarvendo Anti-Cheat Client";

// Folder of the installation in local application data, and of the log file
// and other working files in the temporary folder.
inline constexpr const wchar_t* product_folder_name = L"Tarvendo";
inline constexpr const wchar_t* shortcut_file_name = L"Tarvendo Anti-Cheat Client.lnk";
inline constexpr const wchar_t* local_marker_name = L"local";
inline constexpr const wchar_t* runtime_folder_name = L"runtime";

// The programs of the installation.
inline constexpr const wchar_t* updater_image_name = L"tarvendo-updater.exe";
inline constexpr const wchar_t* core_image_name = L"tarvendo-anti-cheat.exe";
inline constexpr const wchar_t* launcher_image_name = L"tarvendo-launcher.exe";
inline constexpr const wchar_t* driver_installer_image_name = L"tarvendo-driver-installer.exe";
inline constexpr const wchar_t* legacy_client_image_name = L"tarvendo-client.exe";
inline constexpr const wchar_t* crash_handler_file_name = L"tarvendo-crash-handler.exe";
inline constexpr const wchar_t* uninstaller_image_name = L"tarvendo-uninstaller.exe";

// Named objects that tie the instances and the core together.
inline constexpr const wchar_t* instance_event_name = L"Global\\TarvendoUpdater";
inline constexpr const wchar_t* mediator_event_name = L"TarvendoMediator";
inline constexpr const wchar_t* client_started_event_name = L"Global\\TarvendoClientStarted";

// The scheduled task that starts the installed updater elevated, in the root
// folder of the Task Scheduler.
inline constexpr const wchar_t* updater_task_name = L"Tarvendo Game Manager";

// The URL protocol, a key of that name under HKEY_CLASSES_ROOT.
inline constexpr const wchar_t* url_protocol_scheme = L"tarvendo";

// Registry: the product key and the uninstall entry, both under the current user.
inline constexpr const wchar_t* product_key_path = L"SOFTWARE\\Tarvendo-Labs";
inline constexpr const wchar_t* uninstall_key_path =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvendo Client Installer";
// The same entry as a key below its parent, which is opened outside a transaction.
inline constexpr const wchar_t* uninstall_parent_key_path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr const wchar_t* uninstall_entry_name = L"Tarvendo Client Installer";
inline constexpr const wchar_t* consent_value_name = L"eula_consent";
inline constexpr const wchar_t* install_location_value = L"InstallLocation";
inline constexpr const wchar_t* legacy_installation_value = L"LegacyInstallationPath";
// Under HKEY_LOCAL_MACHINE, readable by administrators and SYSTEM only: the
// secret with which the elevated updater signs the record of a commit, so
// that only a record that it wrote is ever carried out after a crash.
inline constexpr const wchar_t* machine_product_key_path = L"SOFTWARE\\Tarvendo-Labs";
inline constexpr const wchar_t* commit_secret_key_path = L"SOFTWARE\\Tarvendo-Labs\\Commit records";
inline constexpr const wchar_t* commit_secret_value_name = L"Record key";
// The gaming platform's key on the machine, which holds its token; the
// platform writes it, this program only reads it.
inline constexpr const wchar_t* platform_token_key_path = L"SOFTWARE\\TarvendoGamingCenter";

// The log file in the product's temporary folder.
inline constexpr const wchar_t* log_folder_name = L"logs";
inline constexpr const wchar_t* log_file_name = L"tarvendo-anti-cheat.txt";

} // namespace quen::um::executables::updater
