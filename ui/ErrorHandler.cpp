#include "ui/ErrorHandler.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>

namespace
{
TErrorReporter& CurrentReporter()
{
    static TErrorReporter Reporter;
    return Reporter;
}

void ShowMessageBox(const QString& Message)
{
    // Posted: the box runs its own event loop, which must not start inside a paint or a tick.
    QMetaObject::invokeMethod(
        qApp,
        [Message] {
            QMessageBox::critical(QApplication::activeWindow(),
                                  QApplication::applicationDisplayName(), Message);
        },
        Qt::QueuedConnection);
}
} // namespace

void SetErrorReporter(TErrorReporter Reporter)
{
    CurrentReporter() = std::move(Reporter);
}

void ReportError(const QString& Message)
{
    if (CurrentReporter())
        CurrentReporter()(Message);
    else
        ShowMessageBox(Message);
}
