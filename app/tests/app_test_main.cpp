// The main of every program test.  The widget tests run inside an
// offscreen Qt application; the logic tests have no Qt at all.
#include <gtest/gtest.h>

#include <cstdlib>

#ifdef KV_TEST_WITH_QT
#include <QApplication>
#endif

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef KV_TEST_WITH_QT
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
