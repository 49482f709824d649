#pragma once
// Children that run with the limited token linked to this (elevated) test
// process, the way a non-elevated program of the same user runs.

#include "platform/unique_resource.hpp"
#include "testing/child_process.hpp"

#include <map>
#include <string>

namespace quen::um::executables::updater::test_support {

// The limited token linked to this process's token; raises runtime_error when
// there is none.
unique_handle linked_token();

// Starts this test program in the named child mode with the linked limited
// token; the variables given replace or add to the inherited environment.
child_process start_limited_child(const std::wstring& name, const std::wstring& argument,
                                  const std::map<std::wstring, std::wstring>& environment = {});

// The same for a copy of this program at image.
child_process start_limited_copy(const std::wstring& image, const std::wstring& name, const std::wstring& argument,
                                 const std::map<std::wstring, std::wstring>& environment = {});

} // namespace quen::um::executables::updater::test_support
