// Starts the Gemini double and prints where it listens, for end-to-end runs of the program:
// "url <Gemini base>", "openrouter <base>" and "ca <PEM file>", then serves until stdin closes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "gemini_double/gemini_double.h"

int main(int argc, char** argv) {
  auto d = velmora::testpeer::GeminiDouble::Start();
  if (!d.ok()) {
    std::fprintf(stderr, "gemini double: %s\n", d.error().Text().c_str());
    return 1;
  }
  std::string caPath = argc > 1 ? argv[1] : "gemini-double-ca.pem";
  std::ofstream(caPath) << (*d)->CAPEM();
  std::printf("url %s\nopenrouter %s\nca %s\n", (*d)->GeminiURL().c_str(), (*d)->OpenRouterURL().c_str(),
              caPath.c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("default ")) (*d)->SetDefault(line.substr(8));
    if (line.starts_with("text ")) (*d)->SetText(line.substr(5));
  }
  return 0;
}
