// The program's entry point: everything it does is the start-up and wiring of shell/program.h.
#include <string>
#include <vector>

#include "shell/program.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return velmora::shell::RunProgram(args);
}
