/*
 * Routes error and notice texts to the reporter installed for their kind. Without one, they go to
 * a message box posted to the event loop, or only to the console log once EndWithoutAsking has set
 * the shared ending flag. Each kind keeps its reporter in its own function-local static, so
 * installing one for errors leaves notices as they are.
 */
#include "ui/ErrorHandler.h"

#include "globals/Globals.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>

#include <atomic>
#include <exception>

namespace
{
TErrorReporter& CurrentReporter()
{
    static TErrorReporter Reporter;
    return Reporter;
}

TErrorReporter& CurrentNoticeReporter()
{
    static TErrorReporter Reporter;
    return Reporter;
}

// Read both when a message is reported and again when a posted box is about to open, so a box
// queued before the ending opens no more.
std::atomic<bool> Ending = false;

/// A message nobody is there to read: into the debug log and onto standard error.
void LogInstead(const char* Kind, const QString& Message)
{
    ReportToConsole(std::string(Kind) + ": " + Message.toStdString());
}

void ShowMessageBox(QMessageBox::Icon Icon, const QString& Message)
{
    // Posted: the box runs its own event loop, which must not start inside a paint or a tick.
    QMetaObject::invokeMethod(
        qApp,
        [Icon, Message] {
            if (Ending)
            {
                LogInstead(Icon == QMessageBox::Critical ? "Error" : "Notice", Message);
                return;
            }
            QMessageBox Box(Icon, QApplication::applicationDisplayName(), Message, QMessageBox::Ok,
                            QApplication::activeWindow());
            Box.exec();
        },
        Qt::QueuedConnection);
}
} // namespace

QString ErrorText(const std::exception& Error)
{
    return QString::fromStdString(ExceptionText(Error));
}

void EndWithoutAsking()
{
    Ending = true;
}

void SetErrorReporter(TErrorReporter Reporter)
{
    CurrentReporter() = std::move(Reporter);
}

void ReportError(const QString& Message)
{
    // An installed reporter is called even while ending; without one, the ending flag chooses
    // between the log and a box.
    if (CurrentReporter())
        CurrentReporter()(Message);
    else if (Ending)
        LogInstead("Error", Message);
    else
        ShowMessageBox(QMessageBox::Critical, Message);
}

void SetNoticeReporter(TErrorReporter Reporter)
{
    CurrentNoticeReporter() = std::move(Reporter);
}

void ReportNotice(const QString& Message)
{
    if (CurrentNoticeReporter())
        CurrentNoticeReporter()(Message);
    else if (Ending)
        LogInstead("Notice", Message);
    else
        ShowMessageBox(QMessageBox::Information, Message);
}
