#pragma once

#include "platform/Rect.h"
#include "world/World.h"

#include <QImage>
#include <QPointF>
#include <QRasterWindow>

class QScreen;

#include <functional>
#include <optional>
#include <vector>

/// A window of its own that fills the screen with a world's box in the scaled view, composed at
/// the screen's device pixels on every paint. Whoever drives the world calls ShowChanged after
/// each tick; the view never changes the world but for the order its painting sorts the balls in.
class TFullScreenView : public QRasterWindow
{
public:
    /// What ends the view: any key or any motion of the pointer (an animation that an idle daemon
    /// runs), or F11 and Escape alone (a view the user asked for and returns from).
    enum class TEnding
    {
        AnyInput,
        F11OrEscape,
    };

    TFullScreenView(const TWorld& World, TEnding Ending);

    /// Called once when the user ends the view; the view only hides itself.
    std::function<void()> OnEnd;
    /// Called when the view's size in device pixels changes.
    std::function<void(TSize)> OnResized;

    /// Shows the view over the whole of Screen, with a window manager or without one.
    void ShowFullScreen(QScreen* Screen);
    /// Shows again the output areas that hold the box rectangles Changed.
    void ShowChanged(const std::vector<TRect>& Changed);
    /// The view's size in device pixels.
    TSize DeviceSize() const;

protected:
    bool event(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void End();
    bool Ends(int Key) const;

    const TWorld& FWorld;
    TEnding FEnding;
    QImage FImage;
    std::optional<QPointF> FFirstPointer; // where the pointer was first seen
    bool FEnded = false;
};
