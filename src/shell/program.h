// Start-up and wiring: hands over from a replaced executable, builds the objects bound to the page
// and the System host with its hooks, handles the command line, and runs the window until it
// closes. main() is only this.
#pragma once

#include <string>
#include <vector>

#include "base/clock.h"

namespace velmora::desktop {
struct AppOptions;
}

namespace velmora::shell {

// The process's exit status.
int RunProgram(const std::vector<std::string>& args);

// The App's switches into the operating system: keep-awake always, the file and folder pickers
// only when this machine has a picker (`canPick`); without one they stay unset, so the App knows.
void setPlatformOptions(desktop::AppOptions& o, bool canPick);

// The links named by arguments: those whose lower-case form is longer than 7 characters and
// begins with "velmora:", unchanged.
std::vector<std::string> linkArgs(const std::vector<std::string>& args);
// Waits, at most 20 seconds on the clock, for the process named by the first "--after-update=" whose
// rest is a decimal id above zero; returns that id, or 0 when no argument names one.
int WaitAfterUpdate(const std::vector<std::string>& args, base::Clock& clock = base::SystemClock());
// The text of a notification data value: text unchanged, a number in plain decimal, else empty.
std::string anyString(const std::string& raw);
// Whether a browser flag may be passed by "--chromium-arg=" in test builds: fake media devices and
// their permission prompt, a fake microphone file, and loopback addresses in peer connections.
bool TestChromiumFlag(const std::string& flag);

}  // namespace velmora::shell
