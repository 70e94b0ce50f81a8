#include <QApplication>
#include <gtest/gtest.h>

// Every test binary gets a QApplication (offscreen under ctest) so the main queue,
// timers and widgets work.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
