#pragma once
// One contender of the update benchmark in a process of its own, so that the
// peak working set it reports is that process's alone and a host tool can
// count what the process asks of the system. The parent starts it as
//
//     update_benchmark.exe --apply CONTENDER BASE_URL FOLDER RESULT_FILE
//
// CONTENDER is "updater" (download_updates behind the progress window, into the
// installation folder; FOLDER is unused), "plain" or "plain-flush" (the
// program of plain_tar_download.hpp into FOLDER, without or with a flush of
// each file), or "checksums" (the checksums of the files in FOLDER alone, as
// the update request gathers them; BASE_URL is unused). The result file holds
// one "name value" line per figure.

#include <filesystem>
#include <map>
#include <string>

namespace quen::um::executables::updater {

inline constexpr wchar_t benchmark_child_switch[] = L"--apply";

using benchmark_figures = std::map<std::string, double>;

// Runs the contender that the arguments after the switch name; gives the exit code.
int run_benchmark_child(int argc, wchar_t** argv);

// The figures of a result file; empty when it is missing.
benchmark_figures read_benchmark_figures(const std::filesystem::path& file);

} // namespace quen::um::executables::updater
