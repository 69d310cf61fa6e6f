#include "globals/Guarded.h"

#include "globals/Globals.h"

#include <cstdio>
#include <new>

std::string ExceptionText(const std::exception& Error)
{
    std::string Text =
        dynamic_cast<const std::bad_alloc*>(&Error) ? std::string("Out of memory") : Error.what();
    // "Could not add frame" alone would hide why: a full disk, say, nested inside it.
    try
    {
        std::rethrow_if_nested(Error);
    }
    catch (const std::exception& Cause)
    {
        Text += '\n' + ExceptionText(Cause);
    }
    catch (...)
    {
    }
    return Text;
}

void DebugLogQuietly(const std::string& Message)
{
    try
    {
        DebugLog(Message);
    }
    catch (const std::exception&)
    {
        // the line is lost; whatever the caller does next does not depend on it
    }
}

void ReportToConsole(const std::string& Message)
{
    std::fprintf(stderr, "marblecloud: %s\n", Message.c_str());
    DebugLogQuietly(Message);
}
