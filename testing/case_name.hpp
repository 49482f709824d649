#pragma once
// Names for the cases of a parameterised test. A table row derives from
// named_case, whose name is written first in the row's braces:
//
//     struct split_case : test_support::named_case { std::wstring line; };
//     INSTANTIATE_TEST_SUITE_P(Table, Split, testing::Values(split_case{"Empty", L""}),
//                              test_support::case_name());
//
// The name then names the test case, and a failing case prints its name
// instead of the row's bytes.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quen::um::executables::updater::test_support {

struct named_case {
    const char* name;
};

// Found through the row's base class, so GoogleTest prints every row by it.
inline std::ostream& operator<<(std::ostream& out, const named_case& row)
{
    return out << row.name;
}

struct case_name {
    template <typename Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const
    {
        const named_case& row = info.param;
        return row.name;
    }
};

} // namespace quen::um::executables::updater::test_support
