#pragma once
// What a benchmark child asks of the host, counted by strace: its own system
// calls (`strace -f -c` over the Wine process, started from the host side)
// and the wineserver's replies (`strace -c` attached to the session's server,
// whose process id the benchmark script passes in TARVENDO_WINESERVER_PID).
// Tracing slows every call down, so counted runs are never timed.

#include "benchmarks/update_benchmark_child.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace quen::um::executables::updater {

class syscall_counter {
public:
    // None when the host has no strace or the Wine program's path is unknown
    // (TARVENDO_WINE, which the benchmark script sets).
    static std::optional<syscall_counter> from_environment();

    bool counts_server() const noexcept { return !server_pid_.empty(); }

    // Runs one child contender under strace and gives the calls by name
    // ("getdents64", "newfstatat", ...; "server_replies": the server's
    // write and writev calls while the child ran).
    benchmark_figures count(const std::wstring& contender, const std::string& base_url,
                            const std::filesystem::path& folder, const std::filesystem::path& work) const;

private:
    std::string wine_;
    std::string server_pid_;
};

} // namespace quen::um::executables::updater
