// F11's full-screen view of the arena.

#include "ui/FormScreens.h"

#include "arena/FullScreenView.h"
#include "ui/ArenaActions.h"
#include "ui/FormServices.h"

#include <QAction>
#include <QScreen>
#include <QWidget>
#include <QWindow>

TFormScreens::TFormScreens(IFormServices& Form, TWorld& World) : FForm(Form), FWorld(World)
{
    setObjectName(QStringLiteral("FormScreens"));
    ActionFullScreen = AddArenaAction(Form.Arena(), this, "View", QStringLiteral("Full screen"),
                                      QKeySequence(Qt::Key_F11), [this] { ToggleFullScreen(); });
    ActionFullScreen->setObjectName(QStringLiteral("ActionFullScreen"));
    ActionFullScreen->setCheckable(true);
    // The view takes Esc itself; named here so that the menu and the shortcut list tell of it.
    ActionLeaveFullScreen = AddArenaAction(
        Form.Arena(), this, "View", QStringLiteral("Leave full screen"),
        QKeySequence(Qt::Key_Escape), [this] { CloseFullScreen(); }, TArenaKey::Named);
    ActionLeaveFullScreen->setObjectName(QStringLiteral("ActionLeaveFullScreen"));
    ShowState();
}

void TFormScreens::ShowState()
{
    ActionFullScreen->setChecked(FFullScreen != nullptr);
    ActionLeaveFullScreen->setEnabled(FFullScreen != nullptr);
}

TFormScreens::~TFormScreens() = default;

void TFormScreens::ToggleFullScreen()
{
    if (FFullScreen)
    {
        CloseFullScreen();
        return;
    }
    FFullScreen = std::make_unique<TFullScreenView>(FWorld, TFullScreenView::TEnding::F11OrEscape);
    FFullScreen->OnEnd = [this] {
        // Ended from inside the view's own key event: it goes once that has returned.
        if (FFullScreen)
            FFullScreen.release()->deleteLater();
        ShowState();
        FForm.FormWidget()->activateWindow();
    };
    QWidget* Window = FForm.FormWidget();
    QWindow* Own = Window->windowHandle();
    // The view belongs to the window, as a dialog of it (X11 marks only those as a window's own):
    // a window manager that keeps a toolbar above the other windows of its application (openbox)
    // would keep the window above the view too.
    FFullScreen->setFlags(Qt::Dialog);
    FFullScreen->setTransientParent(Own);
    FFullScreen->ShowFullScreen(Own ? Own->screen() : Window->screen());
    ShowState();
}

void TFormScreens::CloseFullScreen()
{
    FFullScreen.reset();
    ShowState();
}

void TFormScreens::ShowChangedFullScreen()
{
    // All of it: a tick that made a new population must take the old one away too, and the
    // changed rectangles do not say which tick that was.
    if (FFullScreen)
        FFullScreen->update();
}
