// The window's tools beyond its controls, each an action of the arena: Space pauses, "." steps,
// F9 saves a picture, Ctrl+E exports the last recording, F3 shows live figures and F1 lists them
// all. The arena's right-click menu shows the same actions.

#include "ui/FormTools.h"

#include "globals/Globals.h"
#include "platform/ReplacementFile.h"
#include "ui/ArenaActions.h"
#include "ui/ErrorHandler.h"
#include "ui/FormRecording.h"
#include "ui/FormServices.h"
#include "video/VideoExport.h"
#include "world/World.h"

#include <QAction>
#include <QBuffer>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QProgressDialog>
#include <QRegion>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <sys/resource.h>
#include <unistd.h>

namespace
{
/// How long a passing message stays in the status line.
constexpr int StatusMilliseconds = 6000;
/// The live figures change twice a second.
constexpr int FiguresMilliseconds = 500;
/// The window looks at the export's progress this often.
constexpr int ExportPollMilliseconds = 100;
/// How long closing waits for a cancelled export to end: a frame takes far less.
constexpr auto ExportEndWait = std::chrono::seconds(2);
// Pixels between an overlay rectangle's edge and its text; the dark backing also reaches this far
// beyond the text, but never past the rectangle.
constexpr int OverlayPadding = 4;

// Seconds as milliseconds with two decimals: 0.00123 gives "1.23 ms".
QString Milliseconds(double Seconds)
{
    return QString::number(Seconds * 1000, 'f', 2) + QStringLiteral(" ms");
}

// Reads errno when called, so it must come right after the failing call, before anything else can
// change errno.
std::string SystemError(const std::string& What)
{
    return What + ": " + std::strerror(errno);
}

/// A name for a new file: the program's name and the local date and time.
QString StampedName(const QString& Extension, int Attempt)
{
    // Attempt 1 gets no suffix; attempt 3 gives the same stamp plus "-3" before the extension, so
    // names taken within one second stay apart.
    QString Name = QStringLiteral("marblecloud-") +
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (Attempt > 1)
        Name += QStringLiteral("-%1").arg(Attempt);
    return Name + Extension;
}
} // namespace

// AskExportFile defaults to a save dialog over the window, offering the video types
// ExportRecording accepts.
TFormTools::TFormTools(IFormServices& Form) : FForm(Form)
{
    setObjectName(QStringLiteral("FormTools"));
    AskExportFile = [this](const QString& Suggestion) {
        return QFileDialog::getSaveFileName(
            FForm.FormWidget(), QStringLiteral("Export the last recording"), Suggestion,
            QStringLiteral("Videos (*.mp4 *.webm *.gif *.mkv);;MP4 (*.mp4);;WebM (*.webm);;"
                           "GIF (*.gif);;Matroska (*.mkv)"));
    };

    // Each action goes onto the arena under its group name, which the menu and the shortcut list
    // use to sort it.
    ActionPause = AddAction("Animation", QStringLiteral("Pause / resume"),
                            QKeySequence(Qt::Key_Space), [this] { SetPaused(!FPaused); });
    ActionPause->setObjectName(QStringLiteral("ActionPause"));
    ActionPause->setCheckable(true);
    ActionStep = AddAction("Animation", QStringLiteral("Step one tick (while paused)"),
                           QKeySequence(Qt::Key_Period), [this] { Step(); });
    ActionStep->setObjectName(QStringLiteral("ActionStep"));
    ActionStep->setEnabled(false); // running, a step has nothing to do
    ActionPicture = AddAction("Recording", QStringLiteral("Save a picture"),
                              QKeySequence(Qt::Key_F9), [this] { SavePicture(); });
    ActionPicture->setObjectName(QStringLiteral("ActionPicture"));
    ActionExport = AddAction("Recording", QStringLiteral("Export the last recording..."),
                             QKeySequence(Qt::CTRL | Qt::Key_E), [this] { ExportRecording(); });
    ActionExport->setObjectName(QStringLiteral("ActionExport"));
    ActionFigures = AddAction("View", QStringLiteral("Live figures"), QKeySequence(Qt::Key_F3),
                              [this] { SetFiguresShown(ActionFigures->isChecked()); });
    ActionFigures->setObjectName(QStringLiteral("ActionFigures"));
    ActionFigures->setCheckable(true);
    ActionShortcuts = AddAction("Window", QStringLiteral("Keyboard shortcuts"),
                                QKeySequence(Qt::Key_F1), [this] { ShowShortcuts(); });
    ActionShortcuts->setObjectName(QStringLiteral("ActionShortcuts"));
    // The menu lists whatever actions the arena has, those added elsewhere included, by group.
    FForm.Arena()->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu lives only for the exec call: ArenaMenu's unique_ptr deletes it on return, and
    // Guarded reports anything it throws.
    connect(FForm.Arena(), &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
        Guarded([&] { ArenaMenu()->exec(FForm.Arena()->mapToGlobal(At)); });
    });

    // Single shot: a passing message clears itself StatusMilliseconds after ShowStatus last set
    // one.
    FStatusTimer = new QTimer(this);
    FStatusTimer->setSingleShot(true);
    connect(FStatusTimer, &QTimer::timeout, this, [this] { Guarded([this] { ShowStatus({}); }); });
    // Repeats while the figures are shown; SetFiguresShown starts and stops it.
    FFiguresTimer = new QTimer(this);
    FFiguresTimer->setInterval(FiguresMilliseconds);
    connect(FFiguresTimer, &QTimer::timeout, this,
            [this] { Guarded([this] { UpdateFigures(); }); });
    // Runs only while an export thread exists: started by ExportRecording, stopped by
    // FinishExport.
    FExportTimer = new QTimer(this);
    FExportTimer->setInterval(ExportPollMilliseconds);
    connect(FExportTimer, &QTimer::timeout, this, [this] { Guarded([this] { PollExport(); }); });
}

// Without an export thread there is nothing to wait for.
TFormTools::~TFormTools()
{
    if (!FExportThread.joinable())
        return;
    // The export stops at its next frame; a thread that does not end even so (a disk that no
    // longer answers) is left behind rather than keeping the process alive without its window.
    FExport->Cancel = true;
    // The thread sets Ended under this mutex, and wait_for checks the predicate under it, so an
    // end that comes just before the wait is not missed.
    std::unique_lock Lock(FExport->EndMutex);
    if (FExport->EndSignal.wait_for(Lock, ExportEndWait, [this] { return FExport->Ended.load(); }))
    {
        // The thread has ended, so join returns at once and needs no lock.
        Lock.unlock();
        FExportThread.join();
    }
    else
        FExportThread.detach();
}

QAction* TFormTools::AddAction(const char* Group, const QString& Text, const QKeySequence& Key,
                               const std::function<void()>& Handler)
{
    // Every tool action goes through here, so each is attached to the arena and owned by this
    // object.
    return AddArenaAction(FForm.Arena(), this, Group, Text, Key, Handler);
}

// ---- Pause and step ------------------------------------------------------------------------

void TFormTools::SetPaused(bool Value)
{
    // The step action is usable only while paused, and the overlays are repainted because
    // StatusText shows a pause hint while paused.
    FPaused = Value;
    ActionPause->setChecked(Value);
    ActionStep->setEnabled(Value);
    FForm.SetTicking(!Value);
    UpdateOverlays();
}

void TFormTools::Step()
{
    // Running, the timer ticks anyway, so a step does nothing.
    if (FPaused)
        FForm.TickOnce();
}

// ---- Picture -------------------------------------------------------------------------------

std::string TFormTools::SavePicture()
{
    // The PNG is encoded in memory first, so an image that cannot be encoded throws before any
    // file is created.
    QByteArray Png;
    QBuffer Buffer(&Png);
    Buffer.open(QIODevice::WriteOnly);
    if (!FForm.ArenaImage().save(&Buffer, "PNG"))
        throw std::runtime_error("The picture cannot be made");
    const std::string Folder = GetPicturesFolder();
    // A second picture within the same second gets "-2", and so on; never over a file that is
    // there, whoever put it there: a taken name, even by another user in a shared folder, moves
    // on to the next one.
    for (int Attempt = 1;; ++Attempt)
    {
        const std::string Name =
            JoinPath({Folder, StampedName(QStringLiteral(".png"), Attempt).toStdString()});
        // The loop relies on a failed attempt leaving errno at EEXIST when the name is taken.
        TReplacementFile File(Name);
        if (File.Create(true) && WriteAll(File.Handle(), Png.constData(), Png.size()) &&
            File.Commit(true))
        {
            ShowStatus(QStringLiteral("Picture saved: ") + QString::fromStdString(Name));
            return Name;
        }
        // Any other failure throws with errno's text; a taken name moves on, up to attempt 1000.
        if (errno != EEXIST || Attempt >= 1000)
            throw std::runtime_error(
                SystemError("The picture cannot be saved as \"" + Name + "\""));
    }
}

// ---- Export --------------------------------------------------------------------------------

void TFormTools::ExportRecording()
{
    // One export at a time: a second Ctrl+E during an export only says so.
    if (ExportRunning())
    {
        ShowStatus(QStringLiteral("An export is running already"));
        return;
    }
    const std::string Source = RecordingFile();
    // Only the recording file's existence is checked here; ExportVideo reads it.
    if (::access(Source.c_str(), F_OK) != 0)
    {
        ShowStatus(QStringLiteral("There is no recording to export yet: Rec/Stop makes one"));
        return;
    }
    // The suggestion is a stamped .mp4 name in the recording folder; the user may pick another
    // type.
    const QString Target = AskExportFile(QString::fromStdString(
        JoinPath({GetRecordingFolder(), StampedName(QStringLiteral(".mp4"), 1).toStdString()})));
    if (Target.isEmpty())
        return;
    const std::optional<TVideoFormat> Format = VideoFormatForName(Target.toStdString());
    // Rejected before anything is created, so no thread or dialog exists when this throws.
    if (!Format || *Format == TVideoFormat::PngSequence || *Format == TVideoFormat::Avi)
        throw std::runtime_error("\"" + Target.toStdString() +
                                 "\": export to a name ending in .mp4, .webm, .gif or .mkv");

    // Each export gets its own shared state, so a thread left behind keeps its own copy alive and
    // never touches a newer one.
    FExport = std::make_shared<TExportRun>();
    FExport->Target = Target.toStdString();

    // A range of 0 to 0 shows a busy bar until PollExport sets a real maximum.
    auto* Progress =
        new QProgressDialog(QStringLiteral("Exporting the last recording to ") + Target,
                            QStringLiteral("Cancel"), 0, 0, FForm.FormWidget());
    Progress->setObjectName(QStringLiteral("ExportProgress"));
    Progress->setWindowTitle(QStringLiteral("Export"));
    // Deleted when closed; FProgress is a QPointer, so it becomes null then and the export goes on
    // without a dialog.
    Progress->setAttribute(Qt::WA_DeleteOnClose);
    // Reaching the maximum neither resets nor closes the dialog; FinishExport closes it.
    Progress->setAutoReset(false);
    Progress->setAutoClose(false);
    Progress->setMinimumDuration(0);
    // The animation goes on meanwhile, and the window keeps its keys.
    Progress->setModal(false);
    Progress->setAttribute(Qt::WA_ShowWithoutActivating);
    // Captures the shared state, not this, so a cancel only sets the flag the thread polls.
    connect(Progress, &QProgressDialog::canceled, this, [Run = FExport] { Run->Cancel = true; });
    Progress->show();
    FProgress = Progress;

    // The thread holds the shared state and a copy of the source path, never this, so it can
    // outlive the window.
    FExportThread = std::thread([Run = FExport, Source] {
        // The export takes what the animation leaves: the tick must keep its pace.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        try
        {
            const TExportOutcome Outcome =
                ExportVideo(Source, Run->Target, [&Run](int64_t Done, int64_t Total) {
                    Run->Done = Done;
                    Run->Total = Total;
                    return !Run->Cancel;
                });
            // Cancelled and Error are written before Ended is set, so PollExport, once it sees
            // Ended, reads finished values.
            Run->Cancelled = Outcome == TExportOutcome::Cancelled;
        }
        catch (const std::exception& Error)
        {
            Run->Error = ErrorText(Error);
        }
        {
            // Set under EndMutex so the destructor's wait_for sees it.
            const std::lock_guard Lock(Run->EndMutex);
            Run->Ended = true;
        }
        Run->EndSignal.notify_all();
    });
    // PollExport now reads progress every ExportPollMilliseconds until Ended.
    FExportTimer->start();
}

void TFormTools::AbandonExport()
{
    // Only a running export has files to remove.
    if (!ExportRunning())
        return;
    // The thread stops at its next progress call; the files go now, without waiting for it.
    FExport->Cancel = true;
    // The window's only video files are its exports (recordings are written otherwise).
    for (const std::string& Name : HeldVideoTemporaryFiles())
        ::unlink(Name.c_str());
}

void TFormTools::PollExport()
{
    // Null when the user has closed the dialog; the end is still polled below.
    if (FProgress)
    {
        // QProgressDialog takes int, so Total is capped at INT32_MAX, and Done at Total so the
        // value never passes the maximum: Done 50 with Total 40 shows 40.
        const auto Total = static_cast<int>(std::min<int64_t>(FExport->Total, INT32_MAX));
        FProgress->setMaximum(Total);
        FProgress->setValue(static_cast<int>(std::min<int64_t>(FExport->Done, Total)));
    }
    // Ended means the thread has finished its work, so FinishExport's join does not block for
    // long.
    if (FExport->Ended)
        FinishExport();
}

void TFormTools::FinishExport()
{
    // Stopped first so no further poll reaches FinishExport a second time.
    FExportTimer->stop();
    FExportThread.join();
    if (FProgress)
    {
        // Closing deletes the dialog, as set up in ExportRecording.
        FProgress->close();
        FProgress = nullptr;
    }
    const QString Target = QString::fromStdString(FExport->Target);
    // An error wins over a cancel, a cancel over success; success reports the last frame count the
    // thread gave.
    if (!FExport->Error.isEmpty())
        ReportError(FExport->Error);
    else if (FExport->Cancelled)
        ShowStatus(QStringLiteral("Export cancelled"));
    else
        ShowStatus(
            QStringLiteral("Exported %1 frames to %2").arg(FExport->Done.load()).arg(Target));
}

// ---- Texts over the arena ------------------------------------------------------------------

void TFormTools::SetFiguresShown(bool Value)
{
    // Setting the check here keeps the action in step when this is called from code rather than
    // from F3.
    ActionFigures->setChecked(Value);
    if (Value)
    {
        // Counters start afresh, so the first rate covers only the time since the figures were
        // shown.
        FCompositions = 0;
        FComposeTime = {};
        FFiguresSince = std::chrono::steady_clock::now();
        // The text appears at once instead of after FiguresMilliseconds.
        UpdateFigures();
        FFiguresTimer->start();
    }
    else
    {
        FFiguresTimer->stop();
        // An empty text makes PaintOverlays draw no figures box.
        FFigures.clear();
    }
    UpdateOverlays();
}

bool TFormTools::FiguresShown() const
{
    // The action's check state is the only record of whether the figures are shown.
    return ActionFigures->isChecked();
}

QString TFormTools::StatusText() const
{
    // A passing message hides the pause hint until it clears.
    if (!FStatus.isEmpty())
        return FStatus;
    return FPaused ? QStringLiteral("Paused: Space resumes, \".\" steps one tick") : QString();
}

QString TFormTools::ShownStatus() const
{
    // Cut in the middle: a path keeps its start and the file's name.
    const QRect Inner =
        StatusRect().adjusted(OverlayPadding, OverlayPadding, -OverlayPadding, -OverlayPadding);
    // With a 640 pixel arena the text may take 632 pixels; longer texts lose their middle.
    return FForm.Arena()->fontMetrics().elidedText(StatusText(), Qt::ElideMiddle, Inner.width());
}

void TFormTools::ShowStatus(const QString& Text)
{
    // A new message restarts the countdown, so each gets the full StatusMilliseconds.
    FStatus = Text;
    if (Text.isEmpty())
        FStatusTimer->stop();
    else
        FStatusTimer->start(StatusMilliseconds);
    UpdateOverlays();
}

void TFormTools::UpdateFigures()
{
    const auto Now = std::chrono::steady_clock::now();
    // Figures cover only the interval since the last update: 30 compositions in 0.5 s give 60.0
    // frames/s, and 0.15 s spent on them gives paint 5.00 ms.
    const double Seconds = std::chrono::duration<double>(Now - FFiguresSince).count();
    const TStepTimes& Times = FForm.World().LastStepTimes();
    const double PaintSeconds =
        FCompositions > 0 ? std::chrono::duration<double>(FComposeTime).count() / FCompositions : 0;
    const double Rate = Seconds > 0 ? FCompositions / Seconds : 0;
    // The ball count goes in a second arg call because the multi-argument arg takes strings only.
    FFigures = QStringLiteral("force pass %1\nmove %2\npaint %3\n%4 frames/s\n%5 balls")
                   .arg(Milliseconds(Times.ForcePassSeconds), Milliseconds(Times.MoveSeconds),
                        Milliseconds(PaintSeconds), QString::number(Rate, 'f', 1))
                   .arg(FForm.World().Balls().size());
    // Reset so the next update measures its own interval.
    FCompositions = 0;
    FComposeTime = {};
    FFiguresSince = Now;
    UpdateOverlays();
}

QRect TFormTools::FiguresRect() const
{
    // Top-left box, 170 pixels wide and five text lines high: a 13 pixel font gives 73 pixels.
    return QRect(0, 0, 170, 5 * FForm.Arena()->fontMetrics().height() + 2 * OverlayPadding);
}

QRect TFormTools::StatusRect() const
{
    // A one-line strip along the bottom edge: with a 13 pixel font it is 21 high, at y 459 in a
    // 480 pixel arena.
    const int Height = FForm.Arena()->fontMetrics().height() + 2 * OverlayPadding;
    return QRect(0, FForm.Arena()->height() - Height, FForm.Arena()->width(), Height);
}

void TFormTools::UpdateOverlays()
{
    // Only the two overlay areas are repainted, which NeedsCompose lets pass without composing.
    FForm.Arena()->update(QRegion(FiguresRect()) + StatusRect());
}

bool TFormTools::NeedsCompose(const QRegion& Region) const
{
    const TWorld& World = FForm.World();
    // FComposedTicks starts at UINT64_MAX so that, unless the world's count is that, the first
    // paint composes.
    if (World.TickCount() != FComposedTicks || World.ResetPending() != FComposedResetPending)
        return true;
    // Unchanged world: compose only when the paint reaches outside the overlay areas.
    return !Region.subtracted(QRegion(FiguresRect()) + StatusRect()).isEmpty();
}

void TFormTools::NoteComposed(std::chrono::steady_clock::duration Time)
{
    // Records what was composed, for NeedsCompose, and adds to the figures' counters.
    FComposedTicks = FForm.World().TickCount();
    FComposedResetPending = FForm.World().ResetPending();
    ++FCompositions;
    FComposeTime += Time;
}

void TFormTools::PaintOverlays(QPainter& Painter) const
{
    // Empty texts draw nothing; otherwise a translucent black box (alpha 170) just around the
    // text, clipped to the area, under pale yellow text.
    const auto Draw = [&](const QRect& Area, const QString& Text, int Flags) {
        if (Text.isEmpty())
            return;
        const QRect Inner =
            Area.adjusted(OverlayPadding, OverlayPadding, -OverlayPadding, -OverlayPadding);
        const QRect Used = Painter.boundingRect(Inner, Flags, Text);
        Painter.fillRect(
            Used.adjusted(-OverlayPadding, -OverlayPadding, OverlayPadding, OverlayPadding) & Area,
            QColor(0, 0, 0, 170));
        Painter.setPen(QColor(255, 255, 160));
        Painter.drawText(Inner, Flags, Text);
    };
    // The arena's font, whose metrics FiguresRect and StatusRect were measured with.
    Painter.setFont(FForm.Arena()->font());
    Draw(FiguresRect(), FFigures, Qt::AlignLeft | Qt::AlignTop);
    // The status is drawn elided, on one line, centred vertically in its strip.
    Draw(StatusRect(), ShownStatus(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
}

// ---- Menu and shortcut list ---------------------------------------------------------------

std::vector<std::pair<QString, std::vector<QAction*>>> TFormTools::GroupedActions() const
{
    // One entry per group in ArenaActionGroups' order, then "More" last.
    std::vector<std::pair<QString, std::vector<QAction*>>> Groups;
    for (const char* Group : ArenaActionGroups)
        Groups.emplace_back(QString::fromLatin1(Group), std::vector<QAction*>{});
    Groups.emplace_back(QStringLiteral("More"), std::vector<QAction*>{}); // added without a group
    for (QAction* Action : FForm.Arena()->actions())
    {
        // Separators would show as empty rows.
        if (Action->isSeparator())
            continue;
        const QString Group = ArenaActionGroup(Action);
        // The search stops before "More", so an action whose group matches none lands there, at
        // end() - 1.
        auto Place = std::find_if(Groups.begin(), Groups.end() - 1,
                                  [&](const auto& Entry) { return Entry.first == Group; });
        Place->second.push_back(Action);
    }
    // Groups with no action get no heading.
    std::erase_if(Groups, [](const auto& Entry) { return Entry.second.empty(); });
    return Groups;
}

std::unique_ptr<QMenu> TFormTools::ArenaMenu()
{
    auto Menu = std::make_unique<QMenu>(); // its own owner: gone when the caller is done
    Menu->setObjectName(QStringLiteral("ArenaMenu"));
    for (const auto& [Group, Actions] : GroupedActions())
    {
        Menu->addSection(Group);
        for (QAction* Action : Actions)
            Menu->addAction(Action);
    }
    // Greyed in the menu with nothing to export; its key stays on, to say why nothing happens.
    ActionExport->setEnabled(!ExportRunning() && ::access(RecordingFile().c_str(), F_OK) == 0);
    // Re-enabled when the menu is deleted, so Ctrl+E reaches ExportRecording and can say why
    // nothing happens.
    connect(Menu.get(), &QObject::destroyed, ActionExport,
            [Export = ActionExport] { Export->setEnabled(true); });
    return Menu;
}

QDialog* TFormTools::ShowShortcuts()
{
    // Built once, owned by the window; later calls reuse it.
    if (!FShortcuts)
    {
        FShortcuts = new QDialog(FForm.FormWidget());
        FShortcuts->setObjectName(QStringLiteral("ShortcutList"));
        FShortcuts->setWindowTitle(QStringLiteral("Keyboard shortcuts"));
        auto* Layout = new QVBoxLayout(FShortcuts);
        auto* List = new QTreeWidget(FShortcuts);
        List->setObjectName(QStringLiteral("ShortcutTable"));
        List->setColumnCount(2);
        List->setHeaderLabels({QStringLiteral("Shortcut"), QStringLiteral("Action")});
        List->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        Layout->addWidget(List);
        auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Close, FShortcuts);
        // The Close button closes the dialog; it stays for the next call.
        connect(Buttons, &QDialogButtonBox::rejected, FShortcuts, &QDialog::close);
        Layout->addWidget(Buttons);
        FShortcuts->resize(420, 480);
    }
    // Built anew each time from the arena's actions, whoever added them.
    auto* List = FShortcuts->findChild<QTreeWidget*>(QStringLiteral("ShortcutTable"));
    // Rebuilt each time so it lists actions added since the last call.
    List->clear();
    for (const auto& [Group, Actions] : GroupedActions())
    {
        // A bold heading per group, with a row of keys and text for each of its actions.
        auto* Heading = new QTreeWidgetItem(List, {Group});
        QFont Bold = Heading->font(0);
        Bold.setBold(true);
        Heading->setFont(0, Bold);
        for (const QAction* Action : Actions)
            new QTreeWidgetItem(Heading, {ArenaActionKeys(Action), ArenaActionText(Action)});
    }
    List->expandAll();
    // Also brings back a list already open behind other windows.
    FShortcuts->show();
    FShortcuts->raise();
    FShortcuts->activateWindow();
    return FShortcuts;
}
