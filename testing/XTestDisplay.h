#pragma once

#include "testing/Process.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct xcb_connection_t;

/// A private X server (Xvfb) for one test, on a display number of this test process's own, gone
/// with this object; and a client connection to it that plays the part of a screen saver or a
/// user. The connection stays open while the server runs, so the server never resets between the
/// clients that come and go.
class TXTestDisplay
{
public:
    /// Starts Xvfb, found on the PATH, with one screen of Width × Height at 24 bits and a black
    /// root window. Raises std::runtime_error when no server starts.
    explicit TXTestDisplay(int32_t Width = 1024, int32_t Height = 768);
    ~TXTestDisplay();
    TXTestDisplay(const TXTestDisplay&) = delete;
    TXTestDisplay& operator=(const TXTestDisplay&) = delete;

    /// ":<number>", for DISPLAY.
    const std::string& Name() const { return FName; }
    uint32_t Root() const { return FRoot; }

    /// Runs an X client (xdotool, xprop) with Arguments on this display and waits for its end.
    TRunResult RunClient(const std::string& Tool, const std::vector<std::string>& Arguments) const;

    /// A mapped top-level window filled with Background, as a saver makes one.
    uint32_t CreateWindow(int32_t Width, int32_t Height);
    /// An input-only window: nothing can be drawn in it.
    uint32_t CreateInputOnlyWindow();
    /// A pixmap: a drawable, but no window.
    uint32_t CreatePixmap();
    void Resize(uint32_t Window, int32_t Width, int32_t Height);
    void Destroy(uint32_t Window);

    /// The pixels of Window (0x00RRGGBB, row by row), Width × Height of them. Raises
    /// std::runtime_error when the window cannot be read.
    std::vector<uint32_t> Image(uint32_t Window, int32_t Width, int32_t Height);

private:
    void Sync();

    std::unique_ptr<TProcess> FServer;
    std::string FName;
    xcb_connection_t* FConnection = nullptr;
    uint32_t FRoot = 0;
    uint32_t FRootVisual = 0;
    uint8_t FRootDepth = 0;
};

/// A picture of Width × Height pixels, as TXTestDisplay::Image gives them.
struct TPicture
{
    std::vector<uint32_t> Pixels;
    int32_t Width = 0;
    int32_t Height = 0;

    uint32_t At(int32_t X, int32_t Y) const { return Pixels[static_cast<size_t>(Y) * Width + X]; }
    /// How many pixels of the area [X1, X2) × [Y1, Y2) have the colour Colour, or do not have it.
    int64_t Count(uint32_t Colour, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) const;
    int64_t CountOther(uint32_t Colour, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) const;
    /// Saves it as a PNG, for a look at what a failing test saw.
    bool Save(const std::string& File) const;
};

constexpr uint32_t Black = 0x000000;
/// The background of the test's windows: a colour no ball has at any depth, as no ball colour has
/// channels in these proportions.
constexpr uint32_t Background = 0x123456;

/// What the animation shows when it fills a picture: something drawn near every edge (balls spread
/// over the whole width and height), in every quadrant, and no area of 64 × 64 pixels without
/// black (no panel, no window, no background of a window). Empty when it does; else what is wrong.
std::string AnimationProblem(const TPicture& Picture);
