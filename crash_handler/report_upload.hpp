#pragma once
// Sending one report to the collection service.

#include "crash_reporting/report_database.hpp"

#include <filesystem>
#include <string>

namespace quen::um::executables::updater::crash_reporting {

// Name of the form part that carries the minidump, as collection services
// for minidumps expect it.
inline constexpr const char* minidump_part_name = "upload_file_minidump";

// An HTTP(S) POST of a multipart form: each annotation as a field of its
// name, then the minidump's bytes as a file part of the given file name. True
// for a 2xx answer. The server is verified against the system's certificate
// store.
bool upload_report(const std::string& url, const annotation_map& annotations, const std::string& dump_name,
                   const std::string& dump);

} // namespace quen::um::executables::updater::crash_reporting
