#pragma once

#include <QObject>

class TFormServices;

/// Setups: saving and opening the seed and slider positions of what the arena shows (Ctrl+S,
/// Ctrl+O, a file dropped on the window), and copying them as a share code (Ctrl+C, Ctrl+V). The
/// save and open dialogs start in the folder of the last setup saved or opened.
class TFormSetups : public QObject
{
    Q_OBJECT

public:
    explicit TFormSetups(TFormServices& Form);

private:
    void CreateSetupActions();

    TFormServices& FForm;
};
