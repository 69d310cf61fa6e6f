/*
 * Opens a private xcb connection to a window that another client owns, checks that the window
 * stores pixels as 32-bit 0xAARRGGBB words, and from then on only draws into it and watches it.
 * The constructor caches the window's id, depth and size, a graphics context, and the largest
 * request the server accepts. Draw uses these to split a rectangle into PutImage requests that
 * fit, and ReadEvents updates the cached size and reports exposed areas and the window's end. Draw
 * only queues requests and Flush sends them, so a caller draws, flushes, then waits on Socket()
 * and calls ReadEvents.
 */
#include "saver/SaverWindow.h"

#include "platform/Quoted.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
/// Frees what xcb hands back with malloc.
struct TFree
{
    void operator()(void* Pointer) const { std::free(Pointer); }
};
// Owns one reply, event or error from xcb and frees it when it leaves scope, including when an
// exception is thrown between reading it and using it.
template <typename T> using TReply = std::unique_ptr<T, TFree>;

std::string Hex(uint32_t Id)
{
    char Text[16];
    std::snprintf(Text, sizeof Text, "0x%x", Id);
    return Text;
}

std::string DisplayName()
{
    const char* Name = std::getenv("DISPLAY");
    return Name ? Name : "";
}

// Searches every screen's allowed depths for the visual with this id, because the attributes reply
// gives only the id; returns null when no screen lists it.
const xcb_visualtype_t* FindVisual(const xcb_setup_t* Setup, xcb_visualid_t Id)
{
    for (auto Screens = xcb_setup_roots_iterator(Setup); Screens.rem; xcb_screen_next(&Screens))
        for (auto Depths = xcb_screen_allowed_depths_iterator(Screens.data); Depths.rem;
             xcb_depth_next(&Depths))
            for (auto Visuals = xcb_depth_visuals_iterator(Depths.data); Visuals.rem;
                 xcb_visualtype_next(&Visuals))
                if (Visuals.data->visual_id == Id)
                    return Visuals.data;
    return nullptr;
}

// Bits that one pixel of Depth takes in memory, from the server's pixmap formats; returns 0 when
// no format is listed for that depth, which the constructor's check for 32 then refuses.
uint8_t BitsPerPixel(const xcb_setup_t* Setup, uint8_t Depth)
{
    for (auto Formats = xcb_setup_pixmap_formats_iterator(Setup); Formats.rem;
         xcb_format_next(&Formats))
        if (Formats.data->depth == Depth)
            return Formats.data->bits_per_pixel;
    return 0;
}

// Bytes of a PutImage request before its pixel data, subtracted from the request limit when
// counting how many rows one request may carry.
constexpr uint32_t PutImageHeaderBytes = 24;
} // namespace

TSaverWindow::TSaverWindow(uint32_t Id)
{
    int ScreenNumber = 0;
    // With a null name xcb_connect reads $DISPLAY and sets ScreenNumber to that display's default
    // screen.
    FConnection = xcb_connect(nullptr, &ScreenNumber);
    if (xcb_connection_has_error(FConnection))
    {
        // A connection that failed must still be passed to xcb_disconnect to be freed.
        xcb_disconnect(FConnection);
        throw ESaverError("cannot open display " + Quoted(DisplayName()));
    }
    try
    {
        const xcb_setup_t* Setup = xcb_get_setup(FConnection);
        auto Screens = xcb_setup_roots_iterator(Setup);
        for (int I = 0; I < ScreenNumber && Screens.rem; ++I)
            xcb_screen_next(&Screens);
        FWindow = Id != 0 ? Id : Screens.data->root;

        // Both requests go out before either reply is awaited, so the two answers cost one round
        // trip.
        const auto AttributesCookie = xcb_get_window_attributes(FConnection, FWindow);
        const auto GeometryCookie = xcb_get_geometry(FConnection, FWindow);
        const TReply<xcb_get_window_attributes_reply_t> Attributes(
            xcb_get_window_attributes_reply(FConnection, AttributesCookie, nullptr));
        const TReply<xcb_get_geometry_reply_t> Geometry(
            xcb_get_geometry_reply(FConnection, GeometryCookie, nullptr));
        const std::string Name = "window " + Hex(FWindow) + " on display " + Quoted(DisplayName());
        // An unknown id or a pixmap id yields no reply (the error is dropped because null is
        // passed), and either case is reported as no window.
        if (!Attributes || !Geometry)
            throw ESaverError("there is no " + Name);
        FDepth = Geometry->depth;
        FWidth = Geometry->width;
        FHeight = Geometry->height;

        // The 0xAARRGGBB words of our image are the window's pixels only on a true-colour visual
        // with 8-bit channels in that order, stored in 32-bit little-endian units.
        const xcb_visualtype_t* Visual = FindVisual(Setup, Attributes->visual);
        if (Attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || Visual == nullptr ||
            (Visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
             Visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR) ||
            Visual->red_mask != 0xff0000 || Visual->green_mask != 0xff00 ||
            Visual->blue_mask != 0xff || BitsPerPixel(Setup, FDepth) != 32 ||
            Setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
            throw ESaverError("cannot draw in " + Name + ": not a 24-bit true-colour window");

        // Other clients may watch the same window; this mask is ours alone.
        const uint32_t EventMask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // The checked request waits for the server's answer, so a window destroyed after the
        // replies above is caught here rather than arriving later as an error event.
        if (TReply<xcb_generic_error_t> Error(xcb_request_check(
                FConnection, xcb_change_window_attributes_checked(FConnection, FWindow,
                                                                  XCB_CW_EVENT_MASK, &EventMask)));
            Error)
            throw ESaverError("there is no " + Name);

        FContext = xcb_generate_id(FConnection);
        // With graphics exposures off, PutImage into the window produces no GraphicsExpose or
        // NoExpose events for ReadEvents to sort out.
        const uint32_t NoExposures = 0;
        xcb_create_gc(FConnection, FContext, FWindow, XCB_GC_GRAPHICS_EXPOSURES, &NoExposures);
        // The server states its limit in 4-byte units, so multiplying by 4 gives bytes.
        FMaxRequestBytes = xcb_get_maximum_request_length(FConnection) * 4;
    }
    catch (...)
    {
        // A constructor that throws gets no destructor call, so the connection is closed here
        // before the exception moves on.
        xcb_disconnect(FConnection);
        throw;
    }
}

TSaverWindow::~TSaverWindow()
{
    // The GC is freed while the connection it was made on is still open.
    xcb_free_gc(FConnection, FContext);
    xcb_disconnect(FConnection);
}

int TSaverWindow::Socket() const
{
    return xcb_get_file_descriptor(FConnection);
}

void TSaverWindow::Draw(const uint32_t* Pixels, int32_t ImageWidth, int32_t ImageHeight, TRect Rect)
{
    // Clips to the image and to the window's current size, which ReadEvents keeps up to date. For
    // example, Rect {-10, 5, 500, 300} on a 640 × 480 image in a 400 × 300 window becomes {0, 5,
    // 400, 300}. A rectangle that ends up empty sends nothing.
    Rect.Left = std::max(Rect.Left, 0);
    Rect.Top = std::max(Rect.Top, 0);
    Rect.Right = std::min({Rect.Right, ImageWidth, FWidth});
    Rect.Bottom = std::min({Rect.Bottom, ImageHeight, FHeight});
    if (Rect.Left >= Rect.Right || Rect.Top >= Rect.Bottom)
        return;
    const auto Width = static_cast<uint32_t>(Rect.Right - Rect.Left);
    // X coordinates are 16-bit, so a row is at most 128 KiB and always fits into one request.
    const uint32_t RowsPerRequest = std::max<uint32_t>(1, (FMaxRequestBytes - PutImageHeaderBytes) /
                                                              (Width * sizeof(uint32_t)));
    for (int32_t Top = Rect.Top; Top < Rect.Bottom;)
    {
        const auto Rows =
            std::min<uint32_t>(RowsPerRequest, static_cast<uint32_t>(Rect.Bottom - Top));
        const uint32_t* First = Pixels + static_cast<size_t>(Top) * ImageWidth + Rect.Left;
        const uint32_t* Data = First;
        // Width can equal ImageWidth only when Left is 0, so the rows then lie one after another
        // in Pixels and are sent without copying.
        if (Width != static_cast<uint32_t>(ImageWidth))
        {
            // Part of each row: send the parts packed.
            FRows.resize(static_cast<size_t>(Rows) * Width);
            for (uint32_t Row = 0; Row < Rows; ++Row)
                std::copy_n(First + static_cast<size_t>(Row) * ImageWidth, Width,
                            FRows.data() + static_cast<size_t>(Row) * Width);
            Data = FRows.data();
        }
        // A Z-pixmap at the window's depth takes the 32-bit words as they lie in memory, which the
        // constructor's checks made the window's own format.
        xcb_put_image(FConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, FWindow, FContext,
                      static_cast<uint16_t>(Width), static_cast<uint16_t>(Rows),
                      static_cast<int16_t>(Rect.Left), static_cast<int16_t>(Top), 0, FDepth,
                      Rows * Width * sizeof(uint32_t), reinterpret_cast<const uint8_t*>(Data));
        Top += static_cast<int32_t>(Rows);
    }
}

void TSaverWindow::Flush()
{
    xcb_flush(FConnection);
}

TSaverWindow::TEvents TSaverWindow::ReadEvents()
{
    TEvents Events;
    // Drains the queued events without blocking; each one comes from malloc and TReply frees it
    // when the loop moves on.
    while (TReply<xcb_generic_event_t> Event{xcb_poll_for_event(FConnection)})
    {
        // The top bit marks an event that a client sent with SendEvent; masking it off handles
        // such events like the server's own.
        switch (Event->response_type & 0x7f)
        {
        // Response type 0 is an error for a request sent unchecked, such as a PutImage or the GC
        // creation.
        case 0: {
            const auto* Error = reinterpret_cast<const xcb_generic_error_t*>(Event.get());
            // Drawing into a window that has just been destroyed; anything else is our fault.
            if ((Error->error_code == XCB_WINDOW || Error->error_code == XCB_DRAWABLE) &&
                Error->resource_id == FWindow)
                Events.Gone = true;
            else
                throw ESaverError("the X server refused a request (error " +
                                  std::to_string(Error->error_code) + ", request " +
                                  std::to_string(Error->major_code) + ")");
            break;
        }
        case XCB_EXPOSE: {
            const auto* Expose = reinterpret_cast<const xcb_expose_event_t*>(Event.get());
            if (Expose->window == FWindow)
                Events.Exposed.push_back(TRect{Expose->x, Expose->y, Expose->x + Expose->width,
                                               Expose->y + Expose->height});
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* Configure =
                reinterpret_cast<const xcb_configure_notify_event_t*>(Event.get());
            // A move also arrives as ConfigureNotify; Resized is set only when the size itself
            // changes.
            if (Configure->window == FWindow &&
                (Configure->width != FWidth || Configure->height != FHeight))
            {
                FWidth = Configure->width;
                FHeight = Configure->height;
                Events.Resized = true;
            }
            break;
        }
        case XCB_DESTROY_NOTIFY:
            // Destroy events arrive because the constructor asked for structure notifications on
            // this window.
            if (reinterpret_cast<const xcb_destroy_notify_event_t*>(Event.get())->window == FWindow)
                Events.Gone = true;
            break;
        default:
            break;
        }
    }
    // A broken connection makes xcb_poll_for_event return nothing, so a display that has gone away
    // is found here and reported as Gone.
    if (xcb_connection_has_error(FConnection))
        Events.Gone = true;
    return Events;
}
