// GoogleTest with one QApplication for the whole program, on whatever platform QT_QPA_PLATFORM names
// (offscreen by default, so the tests run without a display).
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char* argv[]) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
