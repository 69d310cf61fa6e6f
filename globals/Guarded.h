#pragma once

#include <exception>
#include <string>

/// The text a user is shown for an error: its message ("Out of memory" for a failed allocation),
/// then the errors nested in it, one a line.
std::string ExceptionText(const std::exception& Error);

/// Runs Handler, as an event loop's callback, which nothing may leave: an exception that leaves it
/// goes to OnError as its text (ExceptionText; "Unknown error" for one that is no std::exception)
/// and the rest of the handler is skipped.
template <typename THandler, typename TOnError> void Guarded(THandler&& Handler, TOnError&& OnError)
{
    try
    {
        Handler();
    }
    catch (const std::exception& Error)
    {
        OnError(ExceptionText(Error));
    }
    catch (...)
    {
        OnError(std::string("Unknown error"));
    }
}

/// A line in the debug log (DebugLog) whose loss costs nothing more: a log that cannot be written
/// is passed over.
void DebugLogQuietly(const std::string& Message);

/// A message for the user when there is no window to show it in: "marblecloud: <Message>" on
/// standard error, and the line in the debug log as DebugLogQuietly writes it.
void ReportToConsole(const std::string& Message);
