#include "arena/FullScreenView.h"

#include "arena/ArenaImage.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <cmath>

TFullScreenView::TFullScreenView(const TWorld& World, TEnding Ending)
    : FWorld(World), FEnding(Ending)
{
    setTitle(QStringLiteral("Marblecloud"));
    if (FEnding == TEnding::AnyInput)
        setCursor(Qt::BlankCursor);
}

TSize TFullScreenView::DeviceSize() const
{
    const qreal Ratio = devicePixelRatio();
    return TSize{static_cast<int32_t>(std::lround(width() * Ratio)),
                 static_cast<int32_t>(std::lround(height() * Ratio))};
}

void TFullScreenView::ShowFullScreen(QScreen* Screen)
{
    if (Screen != nullptr)
    {
        setScreen(Screen);
        // A window manager makes a full-screen window as large as the screen; without one the
        // window asks for that size itself.
        setGeometry(Screen->geometry());
    }
    showFullScreen();
    requestActivate();
    // X11 says where the pointer stands now; Wayland says it only as the pointer enters, in the
    // first motion report.
    if (FEnding == TEnding::AnyInput && QGuiApplication::platformName() == QLatin1String("xcb"))
        FFirstPointer = QCursor::pos(Screen);
}

void TFullScreenView::ShowChanged(const std::vector<TRect>& Changed)
{
    const TSize Device = DeviceSize();
    if (Device.Width <= 0 || Device.Height <= 0)
        return;
    const TScaledPlacement Placement =
        ScaledPlacementFor(FWorld.ArenaSize(), Device.Width, Device.Height);
    // One area that holds every change: Qt merges thousands of rectangles slowly, and every paint
    // composes the whole image anyway.
    TRect Dirty{Device.Width, Device.Height, 0, 0};
    for (const TRect& Box : Changed)
    {
        const TRect Rect = ScaledRect(Box, Placement);
        if (!RectsIntersect(Rect, TRect{0, 0, Device.Width, Device.Height}))
            continue;
        Dirty = TRect{std::min(Dirty.Left, Rect.Left), std::min(Dirty.Top, Rect.Top),
                      std::max(Dirty.Right, Rect.Right), std::max(Dirty.Bottom, Rect.Bottom)};
    }
    if (Dirty.Left >= Dirty.Right)
        return;
    const TRect Clipped{std::max(Dirty.Left, 0), std::max(Dirty.Top, 0),
                        std::min(Dirty.Right, Device.Width), std::min(Dirty.Bottom, Device.Height)};
    update(LogicalRectHolding(Clipped, devicePixelRatio()));
}

void TFullScreenView::paintEvent(QPaintEvent*)
{
    const TSize Device = DeviceSize();
    QPainter Painter(this);
    if (FImage.width() != Device.Width || FImage.height() != Device.Height)
        FImage = QImage(Device.Width, Device.Height, QImage::Format_RGB32);
    if (FImage.isNull())
    {
        Painter.fillRect(QRect(QPoint(0, 0), size()), Qt::black);
        return;
    }
    ComposeScaledArena(FWorld, FImage);
    DrawAtDevicePixels(Painter, FImage, QPoint(0, 0));
}

bool TFullScreenView::Ends(int Key) const
{
    return FEnding == TEnding::AnyInput || Key == Qt::Key_F11 || Key == Qt::Key_Escape;
}

bool TFullScreenView::event(QEvent* Event)
{
    // The keys that end the view are ours, not a shortcut of another window's (F11 of the window
    // would open the view again at once).
    if (Event->type() == QEvent::ShortcutOverride && Ends(static_cast<QKeyEvent*>(Event)->key()))
    {
        Event->accept();
        return true;
    }
    return QRasterWindow::event(Event);
}

void TFullScreenView::keyPressEvent(QKeyEvent* Event)
{
    if (Ends(Event->key()))
        End();
}

void TFullScreenView::mouseMoveEvent(QMouseEvent* Event)
{
    if (FEnding != TEnding::AnyInput)
        return;
    // The first report only says where the pointer stands, as mapping the window sends one.
    const QPointF Position = Event->globalPosition();
    if (!FFirstPointer)
        FFirstPointer = Position;
    else if (*FFirstPointer != Position)
        End();
}

void TFullScreenView::resizeEvent(QResizeEvent*)
{
    if (OnResized)
        OnResized(DeviceSize());
}

void TFullScreenView::End()
{
    if (FEnded)
        return;
    FEnded = true;
    hide();
    if (OnEnd)
        OnEnd();
}
