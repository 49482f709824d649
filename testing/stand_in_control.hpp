#pragma once
// Puts the stand-in program (testing/stand_in.cpp) in place under the names
// the updater starts, steers it, and reads back what each run saw.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quen::um::executables::updater::test_support {

// Copies the stand-in to `target` (its file name decides which variable
// steers it), creating the folders on the way.
void install_stand_in(const std::filesystem::path& target);

// Sets TARVENDO_STAND_IN_<stem> to `steps` for as long as it lives; the
// programs this process starts inherit it.
class stand_in_steps {
public:
    stand_in_steps(const std::wstring& stem, const std::wstring& steps);
    ~stand_in_steps();
    stand_in_steps(const stand_in_steps&) = delete;
    stand_in_steps& operator=(const stand_in_steps&) = delete;

private:
    std::wstring name_;
};

// One block per run: "pid", "command_line", "current_folder", "sid" (UTF-8).
using stand_in_record = std::map<std::string, std::string>;
std::vector<stand_in_record> read_stand_in_records(const std::filesystem::path& file);


} // namespace quen::um::executables::updater::test_support
