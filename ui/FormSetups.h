#pragma once

#include <QObject>
#include <QString>

#include <functional>

class IFormServices;

/// Setups: saving and opening the seed and slider positions of what the arena shows (Ctrl+S,
/// Ctrl+O, a file dropped on the window), and copying them as a share code (Ctrl+C, Ctrl+V). The
/// save and open dialogs start in the folder of the last setup saved or opened.
class TFormSetups : public QObject
{
    Q_OBJECT

public:
    explicit TFormSetups(IFormServices& Form);

    /// Ask for the file to save a setup into and to open one from; empty when the user cancels.
    /// Replaceable so tests can answer.
    std::function<QString()> AskSaveFile;
    std::function<QString()> AskOpenFile;

private:
    void CreateSetupActions();
    /// Ctrl+S: saves the setup on show where AskSaveFile says, and says where.
    void SaveSetup();

    IFormServices& FForm;
};
