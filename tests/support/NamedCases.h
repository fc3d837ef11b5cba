// Names the instances of a parameterised test after their cases, so that a
// failing row is reported by name and can be run alone (--gtest_filter).
// A case type gives its name in `m_Name`; the name keeps its letters and
// digits and turns every other run of characters into one underscore.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace scftest {

inline std::string TestNameOf(const std::string& text) {
    std::string name;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            name += static_cast<char>(c);
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return TestNameOf(info.param.m_Name);
    }
};

}  // namespace scftest
