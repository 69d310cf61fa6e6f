#pragma once

#include <QObject>

#include <memory>

class QAction;
class IFormServices;
class TFullScreenView;
class TWorld;

/// F11: the arena alone, enlarged to the whole screen, until F11 or Escape; the window itself
/// stays as it is behind it.
class TFormScreens : public QObject
{
    Q_OBJECT

public:
    /// The view shows World, which must outlive this.
    TFormScreens(IFormServices& Form, TWorld& World);
    ~TFormScreens() override;

    QAction* ActionFullScreen = nullptr;      // F11, checked while the view is shown
    QAction* ActionLeaveFullScreen = nullptr; // Esc, which the view takes itself

    void ToggleFullScreen();
    bool FullScreenShown() const { return FFullScreen != nullptr; }
    /// Takes the view away, if it is shown: the arena goes with the window.
    void CloseFullScreen();
    /// Shows the last tick's changes in the full-screen view, if it is shown.
    void ShowChangedFullScreen();

private:
    void ShowState();

    IFormServices& FForm;
    TWorld& FWorld;
    std::unique_ptr<TFullScreenView> FFullScreen;
};
