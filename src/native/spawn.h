// Running other programs without a shell: the arguments go as a vector, so nothing in them can
// change what runs. `Start` leaves the child running on its own; `Run` waits and captures its output.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace velmora::native {

// The full path of a program found on PATH, or empty.
std::string FindProgram(const std::string& name);
// Starts argv[0] (looked up on PATH) detached; the child is reaped in the background.
base::Status Start(const std::vector<std::string>& argv);
struct RunResult {
  int ExitCode = -1;
  std::string Out;
};
// Runs and waits; standard output is captured, standard error discarded.
base::Result<RunResult> Run(const std::vector<std::string>& argv);

}  // namespace velmora::native
