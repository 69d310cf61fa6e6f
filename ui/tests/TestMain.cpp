#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// Widget tests need one application object for the whole run, on the offscreen platform.
int main(int Argc, char** Argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication Application(Argc, Argv);
    testing::InitGoogleTest(&Argc, Argv);
    return RUN_ALL_TESTS();
}
