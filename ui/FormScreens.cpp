// F11's full-screen view of the arena.

#include "ui/FormScreens.h"

#include "arena/FullScreenView.h"
#include "ui/ErrorHandler.h"
#include "ui/FormServices.h"

#include <QAction>
#include <QScreen>
#include <QWidget>
#include <QWindow>

TFormScreens::TFormScreens(TFormServices& Form, TWorld& World)
    : QObject(Form.FormWidget()), FForm(Form), FWorld(World)
{
    setObjectName(QStringLiteral("FormScreens"));
    ActionFullScreen = new QAction(QStringLiteral("Full screen"), this);
    ActionFullScreen->setShortcut(QKeySequence(Qt::Key_F11));
    ActionFullScreen->setShortcutContext(Qt::WindowShortcut);
    connect(ActionFullScreen, &QAction::triggered, this,
            [this] { Guarded([this] { ToggleFullScreen(); }); });
    FForm.Arena()->addAction(ActionFullScreen);
}

TFormScreens::~TFormScreens() = default;

void TFormScreens::ToggleFullScreen()
{
    if (FFullScreen)
    {
        FFullScreen.reset();
        return;
    }
    FFullScreen = std::make_unique<TFullScreenView>(FWorld, TFullScreenView::TEnding::F11OrEscape);
    FFullScreen->OnEnd = [this] {
        // Ended from inside the view's own key event: it goes once that has returned.
        if (FFullScreen)
            FFullScreen.release()->deleteLater();
        FForm.FormWidget()->activateWindow();
    };
    QWidget* Window = FForm.FormWidget();
    const QWindow* Own = Window->windowHandle();
    FFullScreen->ShowFullScreen(Own ? Own->screen() : Window->screen());
}

void TFormScreens::CloseFullScreen()
{
    FFullScreen.reset();
}

void TFormScreens::ShowChangedFullScreen()
{
    // All of it: a tick that made a new population must take the old one away too, and the
    // changed rectangles do not say which tick that was.
    if (FFullScreen)
        FFullScreen->update();
}
