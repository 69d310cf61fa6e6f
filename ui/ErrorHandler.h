#pragma once

#include "globals/Guarded.h"

#include <QString>

#include <exception>
#include <functional>
#include <string>
#include <utility>

/// Shows the text of an error that escaped an event handler. The default posts a message box, so
/// it never opens inside a paint; tests install their own to see what would be shown.
using TErrorReporter = std::function<void(const QString& Message)>;

/// Installs Reporter; an empty one restores the message box.
void SetErrorReporter(TErrorReporter Reporter);
void ReportError(const QString& Message);

/// Tells the user something worth knowing that is no error, in a posted information box; tests
/// install their own reporter, as for errors.
void SetNoticeReporter(TErrorReporter Reporter);
void ReportNotice(const QString& Message);

/// From now on nothing waits for the user: the program is ending on a termination signal. Errors
/// and notices go to the debug log and standard error only, and boxes posted before open no more.
void EndWithoutAsking();

/// The text a user is shown for an error: its message ("Out of memory" for a failed allocation),
/// then the errors nested in it, one a line.
QString ErrorText(const std::exception& Error);

/// Runs one event handler: an exception that leaves it is reported, the rest of the handler is
/// skipped, and the event loop goes on.
template <typename THandler> void Guarded(THandler&& Handler)
{
    Guarded(std::forward<THandler>(Handler),
            [](const std::string& Text) { ReportError(QString::fromStdString(Text)); });
}
