#include <QApplication>
#include <gtest/gtest.h>

// Every test binary gets a QApplication (offscreen under ctest) so the main queue,
// timers and widgets work.
int main(int argc, char** argv)
{
    // ctest lists the cases (gtest discovery) without the test environment: stay headless then too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
