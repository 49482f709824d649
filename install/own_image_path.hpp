#pragma once

#include "platform/failure_record.hpp"

#include <filesystem>

namespace quen::um::executables::updater {

// The full path of the running program's image, read into 260 characters.
// An empty or cut result raises the last error at the caller's site.
std::filesystem::path own_image_path(failure_location_id site);

} // namespace quen::um::executables::updater
