/*
 * Decides whether a TAR entry name may be written. Names with a root or drive are refused at once.
 * Each path component is then checked by is_refused_component, and the first real component is
 * compared with the staging folder's name ignoring case.
 */
#include "update/refused_tar_entry_name.hpp"

#include "platform/entry_name_rules.hpp"
#include "transaction/transaction.hpp"

#include <windows.h>

#include <string_view>

namespace quen::um::executables::updater {
namespace {

namespace fs = std::filesystem;

bool same_name(std::wstring_view a, std::wstring_view b) noexcept
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
        CSTR_EQUAL;
}

} // namespace

// "." stays allowed in a reply: archives of some tools begin their names with "./".
bool is_refused_tar_entry_name(const fs::path& name)
{
    if (name.has_root_name() || name.has_root_directory()) {
        return true;
    }
    bool at_top = true;
    for (const fs::path& part : name) {
        const std::wstring& component = part.native();
        if (is_refused_component(component)) {
            return true;
        }
        // Empty and "." components are skipped without clearing at_top, so "./.transactions" is
        // still judged as a top-level staging name.
        if (component.empty() || component == L".") {
            continue;
        }
        if (at_top && same_name(component, staging_folder_name)) {
            return true;
        }
        at_top = false;
    }
    return false;
}

} // namespace quen::um::executables::updater
