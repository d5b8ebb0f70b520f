#pragma once

#include <gtest/gtest.h>

// ctest's SKIP_RETURN_CODE: a test program all of whose tests skipped themselves shows as
// skipped, not as passed.
constexpr int all_skipped = 77;

/// The exit status of a test program whose tests ended with `status`.
inline int test_status(int status)
{
    const auto& tests = *::testing::UnitTest::GetInstance();
    if (status == 0 && tests.test_to_run_count() > 0 && tests.skipped_test_count() == tests.test_to_run_count())
        return all_skipped;
    return status;
}
