#include "support/test_main.h"

#include <QApplication>
#include <gtest/gtest.h>

// The window tests need a QApplication; the tests set QT_QPA_PLATFORM=offscreen.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return test_status(RUN_ALL_TESTS());
}
