#pragma once

#include <windows.h>

#include <optional>

namespace quen::um::executables::updater {

// What a flush saw of a staged file: a write after it moves the last write
// time or the size.
struct staged_file_stamp {
    LARGE_INTEGER last_write_time{};
    LARGE_INTEGER change_time{};
    LARGE_INTEGER size{};
    bool operator==(const staged_file_stamp& other) const noexcept
    {
        return last_write_time.QuadPart == other.last_write_time.QuadPart &&
            change_time.QuadPart == other.change_time.QuadPart && size.QuadPart == other.size.QuadPart;
    }
};

// Reads the stamp of an open file; no value when the system cannot tell.
std::optional<staged_file_stamp> stamp_of(HANDLE file) noexcept;

} // namespace quen::um::executables::updater
