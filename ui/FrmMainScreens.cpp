// The window on screens of every size: its arena at the screen's device pixels, and F11's
// full-screen view of the arena.

#include "ui/FrmMain.h"

#include "arena/ArenaImage.h"
#include "arena/FullScreenView.h"
#include "ui/ErrorHandler.h"
#include "world/World.h"

#include <QAction>
#include <QScreen>
#include <QWindow>

void TFormBalls::CreateScreenActions()
{
    ActionFullScreen = new QAction(QStringLiteral("Full screen"), this);
    ActionFullScreen->setShortcut(QKeySequence(Qt::Key_F11));
    ActionFullScreen->setShortcutContext(Qt::WindowShortcut);
    connect(ActionFullScreen, &QAction::triggered, this,
            [this] { Guarded([this] { ToggleFullScreen(); }); });
    PaintBox->addAction(ActionFullScreen);
}

void TFormBalls::PaintArenaAt(QImage& Image)
{
    ComposeScaledArena(*FWorld, Image);
}

void TFormBalls::ToggleFullScreen()
{
    if (FFullScreen)
    {
        FFullScreen.reset();
        return;
    }
    FFullScreen = std::make_unique<TFullScreenView>(*FWorld, TFullScreenView::TEnding::F11OrEscape);
    FFullScreen->OnEnd = [this] {
        // Ended from inside the view's own key event: it goes once that has returned.
        if (FFullScreen)
            FFullScreen.release()->deleteLater();
        activateWindow();
    };
    QWindow* Own = windowHandle();
    // The view belongs to the window, as a dialog of it (X11 marks only those as a window's own):
    // a window manager that keeps a toolbar above the other windows of its application (openbox)
    // would keep the window above the view too.
    FFullScreen->setFlags(Qt::Dialog);
    FFullScreen->setTransientParent(Own);
    FFullScreen->ShowFullScreen(Own ? Own->screen() : screen());
}

void TFormBalls::ShowChangedFullScreen()
{
    // All of it: a tick that made a new population must take the old one away too, and the
    // changed rectangles do not say which tick that was.
    if (FFullScreen)
        FFullScreen->update();
}
