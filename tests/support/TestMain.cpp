#include <QApplication>
#include <gtest/gtest.h>

// Every test binary gets a QApplication (offscreen under ctest) so the main queue,
// timers and widgets work.
int main(int argc, char** argv)
{
    // ctest lists the cases (gtest discovery) without the test environment: stay headless then too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef VORLIX_TEST_RUNTIME_DIR
    // Qt wants a private runtime folder; the source and build folders locate fixtures.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", VORLIX_TEST_RUNTIME_DIR);
    if (qEnvironmentVariableIsEmpty("VORLIX_SOURCE_DIR"))
        qputenv("VORLIX_SOURCE_DIR", VORLIX_TEST_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("VORLIX_BINARY_DIR"))
        qputenv("VORLIX_BINARY_DIR", VORLIX_TEST_BINARY_DIR);
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
