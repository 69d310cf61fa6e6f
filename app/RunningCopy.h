#pragma once

#include <string>

class TFormBalls;

/// For a start that found another copy running: hands the setup it asks for (Argument, a setup
/// file's name or a share code, as DecideStart found it in TStartRequest::Setup) to that copy's
/// window, which opens it and comes to the front. The setup is read and checked here
/// first, so whatever is wrong with it is said on this start's own standard error. Returns the
/// exit code: 0 when the setup was opened, with a line on standard error saying so, or when the
/// start asks for no setup (silently, as any second start ends); 1 when the setup cannot be read
/// or the running copy could not be reached or did not open it, with a line saying why. Waits for
/// the running copy two seconds at most.
int HandToRunningCopy(const std::string& Argument);

/// Lets Window open what later starts hand over, over the user's private channel (see
/// platform/UserChannel.h), for as long as it lives. Without a channel the window runs as before;
/// the debug log says why.
void ListenForLaterStarts(TFormBalls& Window);
