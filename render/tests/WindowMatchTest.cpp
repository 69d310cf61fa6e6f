// The renderer beside the window: with one seed and one settings file, the frames the window
// records from its first population on are the renderer's .avi frames, byte for byte.

#include "globals/Globals.h"
#include "platform/Random.h"
#include "render/tests/RenderTestSupport.h"
#include "testing/AviTestSupport.h"
#include "testing/Process.h"
#include "ui/ErrorHandler.h"
#include "ui/FrmMain.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace
{
constexpr int32_t Ticks = 40;

/// Settings that make the generator work hard: many balls, wide spreads of speed and size, and
/// heat, whose jitter draws at every step.
const std::string Settings = "[Settings]\r\nBallCount=700\r\nSpeedRange=30\r\nSizeRange=40\r\n"
                             "Gravity=3\r\nHeat=50\r\nDamping=20\r\nGravConst=80\r\n";

bool AllZero(const std::vector<uint8_t>& Frame)
{
    return std::all_of(Frame.begin(), Frame.end(), [](uint8_t Index) { return Index == 0; });
}
} // namespace

TEST(WindowMatch, TheRenderersAviHoldsTheFramesTheWindowRecords)
{
    QTemporaryDir Folder;
    ASSERT_TRUE(Folder.isValid());
    const std::string Root = Folder.path().toStdString();
    PutFile(Root + "/marblecloud.INI", Settings);
    SetUpGlobals(Root + "/marblecloud");
    QStringList Errors;
    SetErrorReporter([&](const QString& Message) { Errors << Message; });

    // The window's recording: seeded through the debugging variable, recording from before its
    // first tick, then one paint after each tick as when it runs.
    setenv(DebugSeedVariable, "424242", 1);
    auto Form = std::make_unique<TFormBalls>();
    unsetenv(DebugSeedVariable);
    Form->show();
    // The platform's frame makes the outer size larger than designed, as a window manager's does.
    ASSERT_NE(Form->frameGeometry().size(), QSize(812, 517)) << "see main()";
    Form->Timer1->stop(); // before the event loop runs: no tick yet
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get(), EventTimeout.count()));
    ASSERT_TRUE(Form->ResetPending());
    QTest::mouseClick(Form->SpeedButtonRecord, Qt::LeftButton);
    ASSERT_TRUE(Form->Recording());
    for (int32_t Tick = 0; Tick < Ticks; ++Tick)
    {
        Form->Timer1Timer();
        Form->PaintBox->repaint();
    }
    QTest::mouseClick(Form->SpeedButtonRecord, Qt::LeftButton);
    ASSERT_FALSE(Form->Recording());
    Form.reset();
    SetErrorReporter(nullptr);
    ASSERT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();

    const TRunResult Result = RunProgram(TCommand{
        .Words = {MARBLECLOUD_RENDER_EXE, "--settings", Root + "/marblecloud.INI", "--seed",
                  "424242", "--frames", std::to_string(Ticks), "--quiet", Root + "/render.avi"}});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;

    auto Window = AviFrames(Root + "/tmp.avi");
    const auto Rendered = AviFrames(Root + "/render.avi");
    ASSERT_EQ(Rendered.size(), static_cast<size_t>(Ticks));
    // Paints before the first tick (the button's press may bring one) show the empty arena.
    ASSERT_GE(Window.size(), static_cast<size_t>(Ticks));
    const size_t Black = Window.size() - Ticks;
    for (size_t Frame = 0; Frame < Black; ++Frame)
        EXPECT_TRUE(AllZero(Window[Frame])) << "frame " << Frame << " before the first tick";
    Window.erase(Window.begin(), Window.begin() + static_cast<ptrdiff_t>(Black));
    for (int32_t Frame = 0; Frame < Ticks; ++Frame)
        EXPECT_TRUE(Window[Frame] == Rendered[Frame]) << "frame " << Frame;
    EXPECT_FALSE(AllZero(Rendered.back()));

    // Beyond the frames, the stream itself: format block and palette, rate.
    TAviLayout WindowLayout;
    TAviLayout RenderLayout;
    CheckAviFile(Root + "/tmp.avi", WindowLayout);
    CheckAviFile(Root + "/render.avi", RenderLayout);
    EXPECT_EQ(WindowLayout.Format, RenderLayout.Format);
    EXPECT_EQ(WindowLayout.StreamHeader.size(), RenderLayout.StreamHeader.size());
}

// A new population is spread over the window's designed outer size, 812 x 517, never over what the
// frame a window manager adds makes of it. The offscreen platform draws a frame of 2 pixels around
// the window, as a window manager would, and the frames must match all the same.
int main(int Argc, char** Argv)
{
    QTemporaryDir Folder;
    const std::string Config = Folder.filePath("offscreen.json").toStdString();
    std::ofstream(Config) << R"({"windowFrameMargins": true, "screens": [{"name": "Offscreen",
        "x": 0, "y": 0, "width": 1280, "height": 1024, "logicalDpiX": 96, "logicalDpiY": 96,
        "dpr": 1}]})";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + Config).c_str(), 1);
    QApplication Application(Argc, Argv);
    testing::InitGoogleTest(&Argc, Argv);
    return RUN_ALL_TESTS();
}
