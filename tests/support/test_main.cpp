/*
 * Runs the GoogleTest tests, exiting with 77 if all were skipped.
 */
#include "support/test_main.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return test_status(RUN_ALL_TESTS());
}
