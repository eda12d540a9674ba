// Parameterised tests run once per kernel set, each held to the same expectations; a set this
// build or CPU lacks is reported as skipped.
#pragma once

#include "pairstats/kernels.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hapld {

class KernelSetTest : public ::testing::TestWithParam<KernelSet> {
  protected:
    void SetUp() override {
        if (!select_kernels(GetParam()))
            GTEST_SKIP() << "no " << kernel_set_name(GetParam()) << " kernels in this build or on this CPU";
    }
    void TearDown() override { select_kernels(best_kernel_set()); }
};

inline std::string kernel_set_test_name(const ::testing::TestParamInfo<KernelSet>& info) {
    return kernel_set_name(info.param);
}

}  // namespace hapld
