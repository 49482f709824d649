#pragma once
// What start-up learned about this run, handed (moved) to the start road that
// is taken. The record owns the single-instance event: whoever holds the
// record last closes "Global\TarvendoUpdater".

#include "platform/unique_resource.hpp"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quen::um::executables::updater {

// The values of `instance_state`.
inline constexpr std::int32_t instance_created = 1;
inline constexpr std::int32_t instance_existed = 2;

struct updater_context {
    updater_context() = default;
    updater_context(const updater_context&) = delete;
    updater_context& operator=(const updater_context&) = delete;
    // A move leaves the source with a null handle and empty strings.
    updater_context(updater_context&& other) noexcept;
    updater_context& operator=(updater_context&& other) noexcept;
    // Members are destroyed in reverse order: the event is closed before the
    // strings are released.
    ~updater_context() = default;

    // The process command line without the program's own path.
    std::wstring command_line;
    std::filesystem::path installation_path;
    std::int32_t instance_state = 0;
    unique_handle instance_event;
    HINSTANCE module_instance = nullptr;
    // 0 when no core runs.
    std::uint32_t core_process_id = 0;
    bool elevated = false;
};

} // namespace quen::um::executables::updater
