// Setups: saving and opening the seed and slider positions of what the arena shows (Ctrl+S,
// Ctrl+O, a dropped file, a file on the command line), and copying them as a share code (Ctrl+C,
// Ctrl+V).

#include "ui/FrmMain.h"

#include "globals/FilePlaces.h"
#include "globals/Globals.h"
#include "platform/IniFile.h"
#include "ui/ErrorHandler.h"
#include "world/Setup.h"
#include "world/World.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QSlider>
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
    explicit TSetupDrop(TFormBalls* Form) : QObject(Form), FForm(Form) {}

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Watched != FForm)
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
                    FForm, [Form = FForm, Name] { Guarded([&] { Form->OpenSetupFile(Name); }); },
                    Qt::QueuedConnection);
            }
            return true;
        }
        return false;
    }

private:
    TFormBalls* FForm;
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
    CreateFoldersFor(GetIniFileName());
    TIniFile Ini(GetIniFileName());
    Ini.WriteString(SetupsSection, FolderKey, Folder);
    Ini.UpdateFile();
}

/// Asks where to save Setup, in a save dialog over Parent, and saves it there.
void SaveSetup(QWidget* Parent, const TWorldSetup& Setup)
{
    QFileDialog Dialog(Parent, QStringLiteral("Save setup"), SetupFolder(), SetupFilter);
    Dialog.setAcceptMode(QFileDialog::AcceptSave);
    Dialog.setDefaultSuffix(QString::fromLatin1(SetupExtension).mid(1));
    Dialog.selectFile(QStringLiteral("setup.marble"));
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
        return;
    const QString FileName = Dialog.selectedFiles().front();
    const std::string Error = WriteSetupFile(QFile::encodeName(FileName).toStdString(), Setup);
    if (!Error.empty())
    {
        ReportError(QString::fromStdString(Error));
        return;
    }
    RememberSetupFolder(FileName);
}
} // namespace

void TFormBalls::CreateSetupActions()
{
    const auto AddAction = [this](const QString& Text, QKeySequence Keys,
                                  std::function<void()> Handler) {
        auto* Action = new QAction(Text, PaintBox);
        Action->setShortcut(Keys);
        Action->setShortcutContext(Qt::WindowShortcut);
        connect(Action, &QAction::triggered, this,
                [Handler = std::move(Handler)] { Guarded(Handler); });
        PaintBox->addAction(Action);
    };
    AddAction(QStringLiteral("Save setup..."), QKeySequence(Qt::CTRL | Qt::Key_S),
              [this] { SaveSetup(this, CurrentSetup()); });
    AddAction(QStringLiteral("Open setup..."), QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
        const QString FileName =
            QFileDialog::getOpenFileName(this, QStringLiteral("Open setup"), SetupFolder(),
                                         SetupFilter + QStringLiteral(";;All files (*)"));
        if (!FileName.isEmpty() && OpenSetupFile(FileName))
            RememberSetupFolder(FileName);
    });
    AddAction(QStringLiteral("Copy share code"), QKeySequence(Qt::CTRL | Qt::Key_C), [this] {
        QGuiApplication::clipboard()->setText(QString::fromStdString(ShareCode(CurrentSetup())));
    });
    AddAction(QStringLiteral("Paste share code"), QKeySequence(Qt::CTRL | Qt::Key_V), [this] {
        const TSetupResult Read =
            ParseShareCode(QGuiApplication::clipboard()->text().toStdString());
        if (Read.Setup)
            ApplySetup(*Read.Setup);
        else
            ReportError(QString::fromStdString(Read.Error));
    });

    setAcceptDrops(true);
    installEventFilter(new TSetupDrop(this));
}

TWorldSetup TFormBalls::CurrentSetup() const
{
    // The sliders as they stand now, which the next tick will use.
    return TWorldSetup{FWorld->CurrentSetup().Seed, Parameters()};
}

void TFormBalls::ApplySetup(const TWorldSetup& Setup)
{
    // Each slider first (its change event stores its position's value), then the exact value,
    // which the slider may not show: the default heat lies below its first step.
    const auto Controls = ParameterControls();
    for (size_t I = 0; I < ParameterCount; ++I)
    {
        const double Value = ParameterTable[I].Value(Setup.Parameters);
        Controls[I].Slider->setValue(ClampedPosition(Value, ParameterTable[I]));
        Controls[I].Set(Value);
    }
    FWorld->Restart(TWorldSetup{Setup.Seed, Parameters()});
    PaintBox->update();
}

bool TFormBalls::OpenSetupFile(const QString& FileName)
{
    const TSetupResult Read = ReadSetupFile(QFile::encodeName(FileName).toStdString());
    if (!Read.Setup)
    {
        ReportError(QString::fromStdString(Read.Error));
        return false;
    }
    ApplySetup(*Read.Setup);
    return true;
}
