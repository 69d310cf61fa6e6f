#include "testing/XTestDisplay.h"

#include <QImage>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace
{
/// The display number a private X server of this test process tries at its Attempt-th start
/// (":<number>"). Numbers differ between test processes that run at the same time: when servers
/// that start together each pick a free number themselves (-displayfd alone), two can take the
/// same one.
std::string PrivateDisplay(int Attempt)
{
    // Far above the numbers desktops and xvfb-run take; one process's attempts stay apart.
    std::string Name(1, ':');
    Name += std::to_string(1000 + (::getpid() * 7 + Attempt * 1009) % 20000);
    return Name;
}
} // namespace

TXTestDisplay::TXTestDisplay(int32_t Width, int32_t Height)
{
    const auto Xvfb = FindTool("Xvfb");
    if (!Xvfb)
        throw std::runtime_error("Xvfb is not on the PATH (scripts/setup.sh installs it)");
    // A server ends at once when another has its display number: then the next number.
    std::string Problems;
    for (int Attempt = 0; Attempt < 5 && FName.empty(); ++Attempt)
    {
        // -displayfd: the display number, on standard output, once the server takes clients.
        // -br: a black root window, so that only what a program draws is not black.
        FServer = std::make_unique<TProcess>(
            TCommand{.Words = {*Xvfb, PrivateDisplay(Attempt), "-displayfd", "1", "-screen", "0",
                               std::to_string(Width) + "x" + std::to_string(Height) + "x24", "-br",
                               "-nolisten", "tcp", "-noreset"}});
        if (const auto Number = FServer->WaitForLine(TStream::Out); Number && !Number->empty())
            FName = ":" + *Number;
        else
            Problems += FServer->Kill(SIGTERM) + ": " + FServer->Err() + "\n";
    }
    if (FName.empty())
        throw std::runtime_error("Xvfb did not start:\n" + Problems);
    FConnection = xcb_connect(FName.c_str(), nullptr);
    if (xcb_connection_has_error(FConnection))
        throw std::runtime_error("cannot connect to Xvfb at " + FName);
    const xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
    FRoot = Screen->root;
    FRootVisual = Screen->root_visual;
    FRootDepth = Screen->root_depth;
}

TXTestDisplay::~TXTestDisplay()
{
    if (FConnection)
        xcb_disconnect(FConnection);
    // Not killed: Xvfb removes its socket and lock file on the way out.
    FServer->Kill(SIGTERM);
}

TRunResult TXTestDisplay::RunClient(const std::string& Tool,
                                    const std::vector<std::string>& Arguments) const
{
    std::vector<std::string> Words = {Tool};
    Words.insert(Words.end(), Arguments.begin(), Arguments.end());
    return RunProgram(TCommand{.Words = Words, .Variables = {"DISPLAY=" + FName}});
}

void TXTestDisplay::Sync()
{
    std::free(xcb_get_input_focus_reply(FConnection, xcb_get_input_focus(FConnection), nullptr));
}

uint32_t TXTestDisplay::CreateWindow(int32_t Width, int32_t Height)
{
    const uint32_t Window = xcb_generate_id(FConnection);
    const uint32_t Values[] = {Background, 1}; // background pixel, override-redirect
    xcb_create_window(FConnection, FRootDepth, Window, FRoot, 0, 0, static_cast<uint16_t>(Width),
                      static_cast<uint16_t>(Height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, FRootVisual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, Values);
    xcb_map_window(FConnection, Window);
    Sync();
    return Window;
}

uint32_t TXTestDisplay::CreateInputOnlyWindow()
{
    const uint32_t Window = xcb_generate_id(FConnection);
    xcb_create_window(FConnection, 0, Window, FRoot, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    Sync();
    return Window;
}

uint32_t TXTestDisplay::CreatePixmap()
{
    const uint32_t Pixmap = xcb_generate_id(FConnection);
    xcb_create_pixmap(FConnection, FRootDepth, Pixmap, FRoot, 100, 100);
    Sync();
    return Pixmap;
}

void TXTestDisplay::Resize(uint32_t Window, int32_t Width, int32_t Height)
{
    const uint32_t Values[] = {static_cast<uint32_t>(Width), static_cast<uint32_t>(Height)};
    xcb_configure_window(FConnection, Window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         Values);
    Sync();
}

void TXTestDisplay::Destroy(uint32_t Window)
{
    xcb_destroy_window(FConnection, Window);
    Sync();
}

std::vector<uint32_t> TXTestDisplay::Image(uint32_t Window, int32_t Width, int32_t Height)
{
    xcb_get_image_reply_t* Reply = xcb_get_image_reply(
        FConnection,
        xcb_get_image(FConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, Window, 0, 0,
                      static_cast<uint16_t>(Width), static_cast<uint16_t>(Height), ~0u),
        nullptr);
    const size_t Count = static_cast<size_t>(Width) * Height;
    if (Reply == nullptr || static_cast<size_t>(xcb_get_image_data_length(Reply)) < Count * 4)
    {
        std::free(Reply);
        throw std::runtime_error("cannot read the pixels of window " + std::to_string(Window));
    }
    std::vector<uint32_t> Pixels(Count);
    std::memcpy(Pixels.data(), xcb_get_image_data(Reply), Count * 4);
    std::free(Reply);
    for (uint32_t& Pixel : Pixels)
        Pixel &= 0xffffff; // the padding byte means nothing
    return Pixels;
}

int64_t TPicture::Count(uint32_t Colour, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) const
{
    int64_t Result = 0;
    for (int32_t Y = Y1; Y < Y2; ++Y)
        for (int32_t X = X1; X < X2; ++X)
            Result += At(X, Y) == Colour;
    return Result;
}

int64_t TPicture::CountOther(uint32_t Colour, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) const
{
    return static_cast<int64_t>(X2 - X1) * (Y2 - Y1) - Count(Colour, X1, Y1, X2, Y2);
}

bool TPicture::Save(const std::string& File) const
{
    QImage Image(Width, Height, QImage::Format_RGB32);
    for (int32_t Y = 0; Y < Height; ++Y)
        for (int32_t X = 0; X < Width; ++X)
            Image.setPixel(X, Y, At(X, Y));
    return Image.save(QString::fromStdString(File), "PNG");
}

std::string AnimationProblem(const TPicture& Picture)
{
    constexpr int32_t Block = 64;
    const int32_t W = Picture.Width, H = Picture.Height;
    if (Picture.Pixels.size() != static_cast<size_t>(W) * H || W < 2 * Block || H < 2 * Block)
        return "no picture";
    // A tenth of the width or height along each edge, and each quarter.
    const struct
    {
        const char* Name;
        int32_t X1, Y1, X2, Y2;
    } Areas[] = {
        {"left edge", 0, 0, W / 10, H},
        {"right edge", W - W / 10, 0, W, H},
        {"top edge", 0, 0, W, H / 10},
        {"bottom edge", 0, H - H / 10, W, H},
        {"top left quarter", 0, 0, W / 2, H / 2},
        {"top right quarter", W / 2, 0, W, H / 2},
        {"bottom left quarter", 0, H / 2, W / 2, H},
        {"bottom right quarter", W / 2, H / 2, W, H},
    };
    for (const auto& Area : Areas)
        if (Picture.CountOther(Black, Area.X1, Area.Y1, Area.X2, Area.Y2) == 0)
            return std::string("nothing drawn in the ") + Area.Name;
    for (int32_t Y = 0; Y + Block <= H; Y += Block)
        for (int32_t X = 0; X + Block <= W; X += Block)
            if (Picture.Count(Black, X, Y, X + Block, Y + Block) == 0)
                return "no black at all in " + std::to_string(Block) + " x " +
                       std::to_string(Block) + " pixels at " + std::to_string(X) + ", " +
                       std::to_string(Y) + ": a panel or a window";
    return "";
}
