#include <gtest/gtest.h>

// ctest's SKIP_RETURN_CODE: a test program all of whose tests skipped themselves shows as
// skipped, not as passed.
constexpr int all_skipped = 77;

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    const auto& tests = *::testing::UnitTest::GetInstance();
    if (status == 0 && tests.test_to_run_count() > 0 && tests.skipped_test_count() == tests.test_to_run_count())
        return all_skipped;
    return status;
}
