// Setups: saving and opening the seed and slider positions of what the arena shows (Ctrl+S,
// Ctrl+O, a dropped file, a file on the command line), and copying them as a share code (Ctrl+C,
// Ctrl+V).

#include "ui/FormSetups.h"

#include "globals/FilePlaces.h"
#include "globals/Globals.h"
#include "platform/IniFile.h"
#include "ui/ArenaActions.h"
#include "ui/ErrorHandler.h"
#include "ui/FormServices.h"
#include "world/Setup.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>

#include <functional>

namespace
{
constexpr const char* SetupsSection = "Setups";
constexpr const char* FolderKey = "Folder";
const QString SetupFilter = QStringLiteral("Marblecloud setups (*.marble)");

/// The one setup file among the local files a drag brings; empty when there is not exactly one.
QString DraggedSetup(const QMimeData* Data)
{
    if (Data == nullptr || !Data->hasUrls() || Data->urls().size() != 1)
        return {};
    const QUrl Url = Data->urls().front();
    const QString Name = Url.isLocalFile() ? Url.toLocalFile() : QString();
    return Name.endsWith(QLatin1String(SetupExtension), Qt::CaseInsensitive) ? Name : QString();
}

/// Lets the window take a setup file dropped anywhere on it.
class TSetupDrop : public QObject
{
public:
    TSetupDrop(IFormServices& Form, QObject* Parent) : QObject(Parent), FForm(Form) {}

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Watched != FForm.FormWidget())
            return false;
        if (Event->type() == QEvent::DragEnter || Event->type() == QEvent::DragMove)
        {
            auto* Drag = static_cast<QDragMoveEvent*>(Event);
            if (!DraggedSetup(Drag->mimeData()).isEmpty())
                Drag->acceptProposedAction();
            return true;
        }
        if (Event->type() == QEvent::Drop)
        {
            auto* Drop = static_cast<QDropEvent*>(Event);
            const QString Name = DraggedSetup(Drop->mimeData());
            if (!Name.isEmpty())
            {
                Drop->acceptProposedAction();
                // After the drop has finished: the file manager waits for it, not for our errors.
                QMetaObject::invokeMethod(
                    this, [this, Name] { Guarded([&] { FForm.OpenSetupFile(Name); }); },
                    Qt::QueuedConnection);
            }
            return true;
        }
        return false;
    }

private:
    IFormServices& FForm;
};

/// Where the save and open dialogs start: the folder of the last setup saved or opened, else the
/// documents folder.
QString SetupFolder()
{
    const QString Remembered =
        QString::fromStdString(TIniFile(GetIniFileName()).ReadString(SetupsSection, FolderKey, ""));
    if (!Remembered.isEmpty() && QFileInfo(Remembered).isDir())
        return Remembered;
    const QString Documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(Documents).isDir() ? Documents : QDir::homePath();
}

void RememberSetupFolder(const QString& FileName)
{
    const std::string Folder = QFile::encodeName(QFileInfo(FileName).absolutePath()).toStdString();
    // A name the settings file cannot hold as it is is not remembered.
    if (Folder.find_first_of("\r\n") != std::string::npos || Folder.front() == ' ' ||
        Folder.back() == ' ')
        return;
    CreateSettingsFolder(); // an installed program's first save makes it
    TIniFile Ini(GetIniFileName());
    Ini.WriteString(SetupsSection, FolderKey, Folder);
    Ini.UpdateFile();
}

/// Asks where to save a setup, in a save dialog over Parent; empty when the user cancels.
QString AskSaveSetupFile(QWidget* Parent)
{
    QFileDialog Dialog(Parent, QStringLiteral("Save setup"), SetupFolder(), SetupFilter);
    Dialog.setAcceptMode(QFileDialog::AcceptSave);
    Dialog.setDefaultSuffix(QString::fromLatin1(SetupExtension).mid(1));
    Dialog.selectFile(QStringLiteral("setup.marble"));
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
        return {};
    return Dialog.selectedFiles().front();
}
} // namespace

TFormSetups::TFormSetups(IFormServices& Form) : FForm(Form)
{
    setObjectName(QStringLiteral("FormSetups"));
    AskSaveFile = [this] { return AskSaveSetupFile(FForm.FormWidget()); };
    AskOpenFile = [this] {
        return QFileDialog::getOpenFileName(FForm.FormWidget(), QStringLiteral("Open setup"),
                                            SetupFolder(),
                                            SetupFilter + QStringLiteral(";;All files (*)"));
    };
    CreateSetupActions();
}

void TFormSetups::CreateSetupActions()
{
    const auto AddAction = [this](const QString& Text, QKeySequence Keys,
                                  std::function<void()> Handler) {
        AddArenaAction(FForm.Arena(), this, "Setups", Text, Keys, std::move(Handler));
    };
    AddAction(QStringLiteral("Save setup..."), QKeySequence(Qt::CTRL | Qt::Key_S),
              [this] { SaveSetup(); });
    AddAction(QStringLiteral("Open setup..."), QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
        const QString FileName = AskOpenFile();
        if (!FileName.isEmpty() && FForm.OpenSetupFile(FileName))
            RememberSetupFolder(FileName);
    });
    AddAction(QStringLiteral("Copy share code"), QKeySequence(Qt::CTRL | Qt::Key_C), [this] {
        const QString Code = QString::fromStdString(ShareCode(FForm.CurrentSetup()));
        QGuiApplication::clipboard()->setText(Code);
        FForm.ShowStatus(QStringLiteral("Share code copied: ") + Code);
    });
    AddAction(QStringLiteral("Paste share code"), QKeySequence(Qt::CTRL | Qt::Key_V), [this] {
        const QString Code = QGuiApplication::clipboard()->text();
        const TSetupResult Read = ParseShareCode(Code.toStdString());
        if (Read.Setup)
        {
            FForm.ApplySetup(*Read.Setup);
            FForm.ShowStatus(QStringLiteral("Share code applied: ") + Code.trimmed());
        }
        else
            ReportError(QString::fromStdString(Read.Error));
    });

    FForm.FormWidget()->setAcceptDrops(true);
    FForm.FormWidget()->installEventFilter(new TSetupDrop(FForm, this));
}

void TFormSetups::SaveSetup()
{
    const QString FileName = AskSaveFile();
    if (FileName.isEmpty())
        return;
    const std::string Error =
        WriteSetupFile(QFile::encodeName(FileName).toStdString(), FForm.CurrentSetup());
    if (!Error.empty())
    {
        ReportError(QString::fromStdString(Error));
        return;
    }
    RememberSetupFolder(FileName);
    FForm.ShowStatus(QStringLiteral("Setup saved: ") + FileName);
}
