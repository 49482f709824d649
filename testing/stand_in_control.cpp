#include "testing/stand_in_control.hpp"

#include "testing/child_process.hpp"

#include <windows.h>

#include <fstream>
#include <sstream>

namespace quen::um::executables::updater::test_support {

namespace fs = std::filesystem;

void install_stand_in(const fs::path& target)
{
    fs::create_directories(target.parent_path());
    fs::copy_file(fs::path(this_executable_path()).parent_path() / L"tarvendo_stand_in.exe", target,
                  fs::copy_options::overwrite_existing);
}

stand_in_steps::stand_in_steps(const std::wstring& stem, const std::wstring& steps)
    : name_(L"TARVENDO_STAND_IN_" + stem)
{
    SetEnvironmentVariableW(name_.c_str(), steps.c_str());
}

stand_in_steps::~stand_in_steps()
{
    SetEnvironmentVariableW(name_.c_str(), nullptr);
}

std::vector<stand_in_record> read_stand_in_records(const fs::path& file)
{
    std::vector<stand_in_record> records;
    std::ifstream in(file, std::ios::binary);
    stand_in_record current;
    std::string line;
    // The lines up to each "end" make one record, and lines after the last "end" make none.
    while (std::getline(in, line)) {
        if (line == "end") {
            records.push_back(std::move(current));
            // The moved-from map is cleared so the next record starts empty.
            current.clear();
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            // The line is split at its first '=', so a command line holding '=' keeps its whole
            // value, and a repeated key keeps its last value.
            current[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return records;
}

} // namespace quen::um::executables::updater::test_support
