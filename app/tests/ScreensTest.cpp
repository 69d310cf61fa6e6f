// The animation on screens of every size, run as a user runs it: the full-screen animation, F11 in
// the window, the window at scale factors above 1 and the saver on a 4K screen, on private X
// servers.

#include "platform/Rect.h"
#include "testing/Process.h"
#include "testing/TempFolder.h"
#include "testing/Wait.h"
#include "testing/XTestDisplay.h"

#include <QImage>
#include <QString>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using testing::AllOf;
using testing::HasSubstr;
using testing::IsEmpty;

/// The share of an area's pixels that are neither black nor the background.
double LitShare(const TPicture& Picture, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2)
{
    const int64_t Area = static_cast<int64_t>(X2 - X1) * (Y2 - Y1);
    const int64_t Dark =
        Picture.Count(Black, X1, Y1, X2, Y2) + Picture.Count(Background, X1, Y1, X2, Y2);
    return static_cast<double>(Area - Dark) / static_cast<double>(Area);
}

/// A PNG file as a picture; an empty one when it cannot be read (yet).
TPicture ReadPicture(const fs::path& File)
{
    const QImage Image =
        QImage(QString::fromStdString(File.string())).convertToFormat(QImage::Format_RGB32);
    TPicture Picture{{}, Image.width(), Image.height()};
    for (int32_t Y = 0; Y < Image.height(); ++Y)
        for (int32_t X = 0; X < Image.width(); ++X)
            Picture.Pixels.push_back(Image.pixel(X, Y) & 0xffffff);
    return Picture;
}

/// Where a picture of the box lands on the screen: its point (X, Y) at
/// (Left + OffsetX + X × Scale, Top + Y × Scale).
struct TBoxPlacement
{
    int32_t Left = 0;
    int32_t Top = 0;
    double Scale = 1;
    int32_t OffsetX = 0;
};

struct TComparison
{
    int64_t Compared = 0;    // screen pixels away from every edge in the picture
    int64_t LitCompared = 0; // of them, those that show a ball
    int64_t Differing = 0;
    std::string First; // where the first differing pixel is, and what it shows
};

/// Compares the area Area of Screen with Box, the box's picture at one pixel per box pixel, shown
/// as Placement says: each screen pixel must show the colour of the box's point at its centre, or
/// black beyond the box. A pixel whose point lies within two box pixels of a change of colour in
/// Box is left out (a ball's edge, drawn finer on the screen), and so are the box's rows from Rows
/// on.
TComparison CompareWithBox(const TPicture& Screen, const TRect& Area,
                           const TBoxPlacement& Placement, const TPicture& Box, int32_t Rows)
{
    constexpr int32_t Reach = 2;
    const auto Colour = [&](int32_t X, int32_t Y) {
        return X >= 0 && Y >= 0 && X < Box.Width && Y < Box.Height ? Box.At(X, Y) : Black;
    };
    // Which box points lie near a change of colour, over the box and a border around it.
    const int32_t Wide = Box.Width + 2 * Reach, High = Box.Height + 2 * Reach;
    std::vector<bool> NearEdge(static_cast<size_t>(Wide) * High);
    for (int32_t Y = -Reach; Y < Box.Height + Reach; ++Y)
        for (int32_t X = -Reach; X < Box.Width + Reach; ++X)
        {
            bool Near = false;
            for (int32_t DY = -Reach; DY <= Reach && !Near; ++DY)
                for (int32_t DX = -Reach; DX <= Reach && !Near; ++DX)
                    Near = Colour(X + DX, Y + DY) != Colour(X, Y);
            NearEdge[static_cast<size_t>(Y + Reach) * Wide + X + Reach] = Near;
        }
    TComparison Result;
    for (int32_t SY = Area.Top; SY < Area.Bottom; ++SY)
        for (int32_t SX = Area.Left; SX < Area.Right; ++SX)
        {
            const auto X = static_cast<int32_t>(
                std::floor((SX - Placement.Left - Placement.OffsetX + 0.5) / Placement.Scale));
            const auto Y =
                static_cast<int32_t>(std::floor((SY - Placement.Top + 0.5) / Placement.Scale));
            if (Y >= Rows)
                continue;
            const bool Inside =
                X >= -Reach && Y >= -Reach && X < Box.Width + Reach && Y < Box.Height + Reach;
            if (Inside && NearEdge[static_cast<size_t>(Y + Reach) * Wide + X + Reach])
                continue;
            const uint32_t Expected = Colour(X, Y);
            const uint32_t Shown = Screen.At(SX, SY);
            ++Result.Compared;
            Result.LitCompared += Expected != Black;
            if (Shown == Expected)
                continue;
            if (Result.Differing++ == 0)
                Result.First = "screen (" + std::to_string(SX) + ", " + std::to_string(SY) +
                               ") shows " + std::to_string(Shown) + ", box (" + std::to_string(X) +
                               ", " + std::to_string(Y) + ") is " + std::to_string(Expected);
        }
    return Result;
}

/// A picture's pixels as one number, to find it among many.
uint64_t PictureHash(const std::vector<uint32_t>& Pixels)
{
    uint64_t Hash = 1469598103934665603u;
    for (const uint32_t Pixel : Pixels)
        Hash = (Hash ^ Pixel) * 1099511628211u;
    return Hash;
}

class ScreensTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!FindTool("Xvfb") || !FindTool("xdotool"))
            GTEST_SKIP() << "needs Xvfb and xdotool";
        // A copy of its own, so that its files go beside it.
        fs::copy_file(MARBLECLOUD_EXE, Executable());
        std::ofstream(FFolder.Path("marblecloud.INI")) << "[Settings]\r\nBallCount=600\r\n";
    }

    fs::path Executable() const { return FFolder.Path("marblecloud"); }

    void StartDisplay(int32_t Width, int32_t Height)
    {
        FDisplay = std::make_unique<TXTestDisplay>(Width, Height);
    }

    /// The program with Arguments on the test's display, or on On.
    TProcess& Start(const std::vector<std::string>& Arguments,
                    std::vector<std::string> Variables = {}, const TXTestDisplay* On = nullptr)
    {
        std::vector<std::string> Words = {Executable().string()};
        Words.insert(Words.end(), Arguments.begin(), Arguments.end());
        Variables.push_back("DISPLAY=" + (On ? On : FDisplay.get())->Name());
        Variables.push_back("QT_QPA_PLATFORM=xcb");
        // The instance lock in a folder of its own, so that copies other tests start never meet it.
        Variables.push_back("XDG_RUNTIME_DIR=" + FFolder.Root());
        Variables.push_back("TMPDIR=" + FFolder.Root());
        Variables.push_back("XSCREENSAVER_WINDOW");
        Variables.push_back("WAYLAND_DISPLAY");
        FProcesses.push_back(
            std::make_unique<TProcess>(TCommand{.Words = Words, .Variables = Variables}));
        return *FProcesses.back();
    }

    /// The first line xdotool answers to Arguments; empty when it fails.
    std::string Xdotool(const std::vector<std::string>& Arguments) const
    {
        const std::string Out = XdotoolAll(Arguments);
        return Out.substr(0, Out.find('\n'));
    }
    std::string XdotoolAll(const std::vector<std::string>& Arguments) const
    {
        const TRunResult Result = FDisplay->RunClient("xdotool", Arguments);
        return Result.ExitCode == 0 ? Result.Out : "";
    }

    /// The window called Name once it is shown; empty when none comes.
    std::string WaitForWindow(const std::string& Name, const TProcess& Program) const
    {
        std::string Window;
        WaitUntil([&] {
            Window = Xdotool({"search", "--onlyvisible", "--name", Name});
            return !Window.empty() || !Program.IsRunning();
        });
        return Window;
    }

    TPicture Screen(int32_t Width, int32_t Height)
    {
        return TPicture{FDisplay->Image(FDisplay->Root(), Width, Height), Width, Height};
    }

    /// The lit share of an area averaged over several different frames of the animation, from
    /// the first that shows balls on a black arena; the next sample is taken once the picture has
    /// changed.
    double AverageLitShare(uint32_t Window, int32_t Width, int32_t Height, TRect Area)
    {
        double Sum = 0;
        std::vector<uint32_t> Last;
        EXPECT_TRUE(WaitUntil([&] {
            Last = FDisplay->Image(Window, Width, Height);
            const TPicture Picture{Last, Width, Height};
            return Picture.Count(Background, 0, 0, Width, Height) == 0 &&
                   Picture.CountOther(Black, 0, 0, Width, Height) > 0;
        }));
        // Every frame that changed in the first three seconds of animation: the same stretch of the
        // population's life at any size, however long a capture of a large screen takes.
        const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        int Samples = 0;
        while (Samples == 0 || std::chrono::steady_clock::now() < End)
        {
            std::vector<uint32_t> Pixels;
            EXPECT_TRUE(WaitUntil([&] {
                Pixels = FDisplay->Image(Window, Width, Height);
                return Pixels != Last;
            }));
            const TPicture Picture{Pixels, Width, Height};
            Sum += LitShare(Picture, Area.Left, Area.Top, Area.Right, Area.Bottom);
            ++Samples;
            Last = std::move(Pixels);
        }
        return Sum / Samples;
    }

    TTempFolder FFolder;
    std::unique_ptr<TXTestDisplay> FDisplay;
    std::vector<std::unique_ptr<TProcess>> FProcesses;
};
} // namespace

TEST_F(ScreensTest, TheFullScreenAnimationCoversTheScreenAndEndsAtAKey)
{
    StartDisplay(1024, 768);
    // Where the pointer stands when the animation starts; only a motion ends it.
    Xdotool({"mousemove", "500", "400"});
    TProcess& Program = Start({"--fullscreen", "-count", "900"});
    std::string Problem;
    WaitUntil([&] {
        Problem = AnimationProblem(Screen(1024, 768));
        return Problem.empty() || !Program.IsRunning();
    });
    if (!Problem.empty())
        Screen(1024, 768).Save(fs::absolute("FullScreen.png").string());
    ASSERT_THAT(Problem, IsEmpty()) << "screen saved as FullScreen.png\n" << Program.Output();

    Xdotool({"key", "space"});
    EXPECT_EQ(Program.WaitForEnd(), "exit 0") << Program.Output();
    // Like the saver: the settings file is read, never written.
    EXPECT_EQ(ReadWholeFile(FFolder.Path("marblecloud.INI")), "[Settings]\r\nBallCount=600\r\n");

    // A motion of the pointer ends it too.
    TProcess& Again = Start({"--fullscreen"});
    WaitUntil([&] { return AnimationProblem(Screen(1024, 768)).empty() || !Again.IsRunning(); });
    ASSERT_TRUE(Again.IsRunning()) << Again.Output();
    Xdotool({"mousemove", "100", "100"});
    EXPECT_EQ(Again.WaitForEnd(), "exit 0") << Again.Output();
}

TEST_F(ScreensTest, F11ShowsTheArenaAloneOnTheWholeScreenAndF11OrEscapeReturns)
{
    StartDisplay(1024, 768);
    TProcess& Program = Start({});
    const std::string Window = WaitForWindow("^FormBalls$", Program);
    ASSERT_FALSE(Window.empty()) << Program.Output();
    // The panel beside the arena, wherever the window stands: grey while the window shows.
    const auto PanelShare = [&] {
        const std::string Geometry = XdotoolAll({"getwindowgeometry", "--shell", Window});
        const TPicture Picture = Screen(1024, 768);
        const auto Field = [&](const std::string& Name) {
            const size_t At = Geometry.find(Name + "=");
            return At == std::string::npos ? 0 : std::stoi(Geometry.substr(At + Name.size() + 1));
        };
        const int32_t X = std::clamp(Field("X") + 660, 0, 1023);
        const int32_t Y = std::clamp(Field("Y") + 20, 0, 767);
        return LitShare(Picture, X, Y, std::min(X + 140, 1024), std::min(Y + 400, 768));
    };
    ASSERT_TRUE(WaitUntil([&] { return PanelShare() > 0.5; }));
    for (const char* Back : {"Escape", "F11"})
    {
        // The first key may come before the window takes keys: again until the view shows.
        std::string Full;
        WaitUntil([&] {
            Xdotool({"windowfocus", "--sync", Window});
            Xdotool({"key", "--window", Window, "F11"});
            WaitUntil(
                [&] {
                    Full = Xdotool({"search", "--onlyvisible", "--name", "^Marblecloud$"});
                    return !Full.empty();
                },
                std::chrono::seconds(5));
            return !Full.empty();
        });
        ASSERT_FALSE(Full.empty()) << Program.Output();
        EXPECT_THAT(XdotoolAll({"getwindowgeometry", "--shell", Full}),
                    AllOf(HasSubstr("X=0\n"), HasSubstr("Y=0\n"), HasSubstr("WIDTH=1024\n"),
                          HasSubstr("HEIGHT=768\n")));
        // The arena alone: balls, and no panel anywhere.
        EXPECT_TRUE(WaitUntil([&] {
            const TPicture Picture = Screen(1024, 768);
            return PanelShare() < 0.05 && LitShare(Picture, 0, 0, 1024, 768) > 0.001;
        })) << Back;

        // Again until the view goes; once it has, the key finds no window.
        EXPECT_TRUE(WaitUntil([&] {
            Xdotool({"windowfocus", "--sync", Full});
            Xdotool({"key", "--window", Full, Back});
            return WaitUntil(
                [&] {
                    return Xdotool({"search", "--onlyvisible", "--name", "^Marblecloud$"})
                               .empty() &&
                           PanelShare() > 0.5;
                },
                std::chrono::seconds(5));
        })) << Back;
        EXPECT_TRUE(Program.IsRunning());
    }
}

TEST_F(ScreensTest, AtScaleFactorTwoTheWindowDrawsCircleEdgesAtDevicePixels)
{
    StartDisplay(2048, 1536);
    // 600 balls of a fixed seed from the first tick on.
    const std::string Setup = FFolder.Path("many.marble");
    std::ofstream(Setup) << "marblecloud setup 1\nBallCount=600\nSeed=20261215\n";
    TProcess& Program = Start({Setup}, {"QT_SCALE_FACTOR=2"});
    const std::string Name = WaitForWindow("^FormBalls$", Program);
    ASSERT_FALSE(Name.empty()) << Program.Output();
    const auto Window = static_cast<uint32_t>(std::stoul(Name));
    // The arena's 640 × 480 at (2, 2) of the window are 1280 × 960 device pixels at (4, 4).
    const int32_t Left = 4, Top = 4, Width = 1280, Height = 960;
    int64_t Mixed = 0;
    double Lit = 0;
    WaitUntil([&] {
        const TPicture Picture{FDisplay->Image(Window, Left + Width, Top + Height), Left + Width,
                               Top + Height};
        Lit = LitShare(Picture, Left, Top, Left + Width, Top + Height);
        Mixed = 0;
        for (int32_t Y = Top; Y < Top + Height; Y += 2)
            for (int32_t X = Left; X < Left + Width; X += 2)
            {
                const uint32_t Corner = Picture.At(X, Y);
                Mixed += Picture.At(X + 1, Y) != Corner || Picture.At(X, Y + 1) != Corner ||
                         Picture.At(X + 1, Y + 1) != Corner;
            }
        return Lit > 0.01 && Mixed > 500;
    });
    EXPECT_GT(Lit, 0.01) << "600 balls in the arena\n"
                         << Program.Output() << ReadWholeFile(FFolder.Path("debug.txt"));
    // Enlarged arena pixels would make every aligned 2 × 2 block one colour.
    EXPECT_GT(Mixed, 500);
}

TEST_F(ScreensTest, AtEveryScaleTheArenaAndF11ShowWhatF9Saves)
{
    // A screen of another aspect than the box's: F11 centres the box.
    constexpr int32_t ScreenWidth = 2560, ScreenHeight = 1440;
    StartDisplay(ScreenWidth, ScreenHeight);
    for (const char* Factor : {"1.25", "1.5", "2"})
    {
        SCOPED_TRACE(std::string("QT_SCALE_FACTOR=") + Factor);
        const double Scale = std::stod(Factor);
        TProcess& Program =
            Start({}, {std::string("QT_SCALE_FACTOR=") + Factor, "MARBLECLOUD_SEED=20261218"});
        const std::string Name = WaitForWindow("^FormBalls$", Program);
        ASSERT_FALSE(Name.empty()) << Program.Output();
        const auto Window = static_cast<uint32_t>(std::stoul(Name));
        Xdotool({"windowfocus", "--sync", Name});
        // The arena's 640 × 480 at (2, 2) of the window, in device pixels as the screen rounds
        // them.
        const TRect Arena{static_cast<int32_t>(std::lround(2 * Scale)),
                          static_cast<int32_t>(std::lround(2 * Scale)),
                          static_cast<int32_t>(std::lround(642 * Scale)),
                          static_cast<int32_t>(std::lround(482 * Scale))};
        const auto OnScreen = [&] {
            return TPicture{FDisplay->Image(Window, Arena.Right, Arena.Bottom), Arena.Right,
                            Arena.Bottom};
        };
        ASSERT_TRUE(WaitUntil([&] {
            return LitShare(OnScreen(), Arena.Left, Arena.Top, Arena.Right, Arena.Bottom) > 0.01;
        })) << Program.Output();

        // Paused, so that the screen and the picture show one tick. A picture saved before the
        // paint of the last tick came is the tick before: another picture, then.
        Xdotool({"key", "space"});
        std::set<fs::path> Seen;
        TPicture Saved, Shown;
        TComparison InWindow;
        WaitUntil([&] {
            Xdotool({"key", "F9"});
            EXPECT_TRUE(WaitUntil([&] {
                for (const auto& Entry : fs::directory_iterator(FFolder.Root()))
                    if (Entry.path().extension() == ".png" && !Seen.contains(Entry.path()))
                    {
                        Saved = ReadPicture(Entry.path());
                        if (Saved.Width == 640 && Saved.Height == 480)
                            Seen.insert(Entry.path());
                        return Saved.Width == 640;
                    }
                return false;
            })) << Program.Output();
            // The status line that says where the picture went covers the arena's bottom strip.
            Shown = OnScreen();
            InWindow = CompareWithBox(Shown, Arena, TBoxPlacement{Arena.Left, Arena.Top, Scale, 0},
                                      Saved, 480 - 40);
            return InWindow.Differing == 0 || !Program.IsRunning();
        });
        EXPECT_EQ(InWindow.Differing, 0) << InWindow.First;
        EXPECT_GT(InWindow.LitCompared, 200 * Scale * Scale) << "balls away from their edges";
        EXPECT_GT(InWindow.Compared, Arena.Right * Arena.Bottom / 2);

        // F11: the same scene enlarged to the screen's height, at the screen's own pixels.
        Xdotool({"key", "F11"});
        const std::string Full = WaitForWindow("^Marblecloud$", Program);
        ASSERT_FALSE(Full.empty()) << Program.Output();
        const TRect Whole{0, 0, ScreenWidth, ScreenHeight};
        const TBoxPlacement Enlarged{0, 0, ScreenHeight / 480.0,
                                     (ScreenWidth - 640 * ScreenHeight / 480) / 2};
        TComparison InView;
        TPicture View;
        // Its first paint, and a paint after another window covered it: a paint must not take
        // what the one before left.
        for (const bool Exposed : {false, true})
        {
            const char* Paint = Exposed ? "after an expose" : "first";
            if (Exposed)
            {
                const uint32_t Cover = FDisplay->CreateWindow(ScreenWidth, ScreenHeight);
                EXPECT_TRUE(WaitUntil([&] {
                    return Screen(ScreenWidth, ScreenHeight).Count(Background, 0, 0, 64, 64) ==
                           64 * 64;
                }));
                FDisplay->Destroy(Cover);
            }
            WaitUntil([&] {
                View = Screen(ScreenWidth, ScreenHeight);
                InView = CompareWithBox(View, Whole, Enlarged, Saved, 480);
                return InView.Differing == 0;
            });
            EXPECT_EQ(InView.Differing, 0) << Paint << " paint: " << InView.First;
            EXPECT_GT(InView.LitCompared, 1000) << Paint << " paint";
        }
        if (InWindow.Differing != 0 || InView.Differing != 0)
        {
            const std::string Stem = fs::absolute(std::string("Scale") + Factor).string();
            Shown.Save(Stem + "-window.png");
            View.Save(Stem + "-F11.png");
            Saved.Save(Stem + "-F9.png");
            ADD_FAILURE() << "pictures saved as " << Stem << "-*.png";
        }
        EXPECT_EQ(Program.Kill(SIGTERM), "exit 0") << Program.Output();
        for (const auto& Entry : fs::directory_iterator(FFolder.Root()))
            if (Entry.path().extension() == ".png")
                fs::remove(Entry.path());
    }
}

TEST_F(ScreensTest, AtEveryScaleTheFullScreenAnimationShowsWhatItShowsAtScaleOne)
{
    // Two screens alike, one at scale 1, each with the same setup's animation: at any scale the
    // screen shows the frames of scale 1, one after another.
    constexpr int32_t Width = 1440, Height = 960;
    StartDisplay(Width, Height);
    TXTestDisplay Reference(Width, Height);
    const std::string Setup = FFolder.Path("seeded.marble");
    std::ofstream(Setup) << "marblecloud setup 1\nBallCount=600\nSeed=20261218\n";
    for (const char* Factor : {"1.25", "1.5", "2"})
    {
        SCOPED_TRACE(std::string("QT_SCALE_FACTOR=") + Factor);
        TProcess& AtOne = Start({"--fullscreen", "--setup", Setup}, {}, &Reference);
        TProcess& Scaled =
            Start({"--fullscreen", "--setup", Setup}, {std::string("QT_SCALE_FACTOR=") + Factor});
        // Every frame either shows, as it is seen; until one frame is seen on both.
        std::set<uint64_t> SeenAtOne, SeenScaled;
        TPicture Shown;
        const auto Look = [&](TXTestDisplay& Display, std::set<uint64_t>& Seen,
                              const std::set<uint64_t>& Other) {
            TPicture Picture{Display.Image(Display.Root(), Width, Height), Width, Height};
            if (!AnimationProblem(Picture).empty())
                return false;
            const uint64_t Hash = PictureHash(Picture.Pixels);
            Seen.insert(Hash);
            Shown = std::move(Picture);
            return Other.contains(Hash);
        };
        const bool Met = WaitUntil([&] {
            return Look(Reference, SeenAtOne, SeenScaled) ||
                   Look(*FDisplay, SeenScaled, SeenAtOne) || !AtOne.IsRunning() ||
                   !Scaled.IsRunning();
        });
        EXPECT_TRUE(Met) << SeenAtOne.size() << " and " << SeenScaled.size()
                         << " frames seen, none on both\n"
                         << AtOne.Output() << Scaled.Output();
        if (!Met)
        {
            const std::string File = fs::absolute(std::string("FullScreen") + Factor + ".png");
            Screen(Width, Height).Save(File);
            ADD_FAILURE() << "the scaled screen saved as " << File;
        }
        Reference.RunClient("xdotool", {"key", "space"});
        Xdotool({"key", "space"});
        EXPECT_EQ(AtOne.WaitForEnd(), "exit 0") << AtOne.Output();
        EXPECT_EQ(Scaled.WaitForEnd(), "exit 0") << Scaled.Output();
    }
}

TEST_F(ScreensTest, OnA4KScreenTheSaverLightsAsMuchAsTheWindowsArena)
{
    StartDisplay(3840, 2160);
    // One population for both, so that only the size differs.
    const std::string Setup = FFolder.Path("same.marble");
    std::ofstream(Setup) << "marblecloud setup 1\nBallCount=600\nSeed=20261215\n";
    // The window's arena: the saver in a 640 × 480 window shows exactly the window's box.
    const uint32_t Small = FDisplay->CreateWindow(640, 480);
    TProcess& InWindow = Start({"--window-id", std::to_string(Small), "--setup", Setup});
    const double SmallShare = AverageLitShare(Small, 640, 480, TRect{0, 0, 640, 480});
    FDisplay->Destroy(Small);
    EXPECT_EQ(InWindow.WaitForEnd(), "exit 0") << InWindow.Output();

    TProcess& OnRoot = Start({"--root", "--setup", Setup});
    const double LargeShare =
        AverageLitShare(FDisplay->Root(), 3840, 2160, TRect{0, 0, 3840, 2160});
    EXPECT_TRUE(OnRoot.IsRunning()) << OnRoot.Output();
    if (LargeShare < SmallShare / 2 || LargeShare > SmallShare * 2)
        Screen(3840, 2160).Save(fs::absolute("Saver4K.png").string());
    EXPECT_GT(SmallShare, 0.01);
    EXPECT_GT(LargeShare, SmallShare / 2);
    EXPECT_LT(LargeShare, SmallShare * 2);
}

TEST(SaverStart, OnWaylandAloneAndWithUnknownOptionsItSaysWhatToDo)
{
    TTempFolder Folder;
    const fs::path Copy = Folder.Path("marblecloud");
    fs::copy_file(MARBLECLOUD_EXE, Copy);
    const struct
    {
        std::vector<std::string> Arguments;
        std::vector<std::string> Variables;
        int ExitCode;
        const char* Message;
    } Cases[] = {
        {{"--root"}, {"WAYLAND_DISPLAY=wayland-0"}, 1, "--fullscreen"},
        {{"--root"}, {"QT_QPA_PLATFORM=wayland"}, 1, "needs an X11 display"},
        {{"--root", "-colour", "3"}, {}, 2, "unknown option \"-colour\""},
        {{"--window-id", "77", "-count", "many"}, {}, 2, "-count needs a whole number"},
        {{"--fullscreen", "--bogus"}, {}, 2, "unknown option \"--bogus\""},
    };
    for (const auto& Case : Cases)
    {
        std::vector<std::string> Words = {Copy.string()};
        Words.insert(Words.end(), Case.Arguments.begin(), Case.Arguments.end());
        std::vector<std::string> Variables = {"DISPLAY", "WAYLAND_DISPLAY", "XSCREENSAVER_WINDOW",
                                              "QT_QPA_PLATFORM"};
        Variables.insert(Variables.end(), Case.Variables.begin(), Case.Variables.end());
        const TRunResult Result = RunProgram(TCommand{.Words = Words, .Variables = Variables});
        EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Case.Message;
        EXPECT_THAT(Result.Err, HasSubstr(Case.Message));
    }
}
