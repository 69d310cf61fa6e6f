#pragma once

#include "platform/Rect.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct xcb_connection_t;

/// Raised when the saver cannot draw in its window; the message says why.
class ESaverError : public std::runtime_error
{
public:
    explicit ESaverError(const std::string& Message) : std::runtime_error(Message) {}
};

/// The window a screen saver hands over, seen through a connection of our own to the X server:
/// we draw into it and watch it, nothing more (another client owns it). Drawing copies pixels of
/// 0xAARRGGBB words, as QImage::Format_RGB32 holds them, so only the 24- and 32-bit true-colour
/// windows of today's displays are taken.
class TSaverWindow
{
public:
    /// Connects to $DISPLAY and takes the window Id, or the default screen's root window for 0.
    /// Raises ESaverError when there is no display, no such window, or a pixel format other than
    /// the one above.
    explicit TSaverWindow(uint32_t Id);
    ~TSaverWindow();
    TSaverWindow(const TSaverWindow&) = delete;
    TSaverWindow& operator=(const TSaverWindow&) = delete;

    /// The connection's socket, readable when events arrive.
    int Socket() const;
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }

    /// Copies Rect of an image of ImageWidth × ImageHeight words (row by row, no gaps) to the same
    /// place in the window, clipped to both. Requests leave at Flush.
    void Draw(const uint32_t* Pixels, int32_t ImageWidth, int32_t ImageHeight, TRect Rect);
    void Flush();

    /// What the events that arrived since the last call say.
    struct TEvents
    {
        bool Resized = false;       // Width() and Height() hold the new size
        std::vector<TRect> Exposed; // areas to draw again
        bool Gone = false;          // the window was destroyed or the display went away
    };
    TEvents ReadEvents();

private:
    xcb_connection_t* FConnection = nullptr;
    uint32_t FWindow = 0;
    uint32_t FContext = 0; // graphics context
    uint8_t FDepth = 0;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    uint32_t FMaxRequestBytes = 0;
    std::vector<uint32_t> FRows; // one rectangle's rows, packed
};
