// Provider names and the transcript mark built on them.
#include "client/transcribe_provider.h"

#include <string>

#include "client/changes.h"

namespace velmora::client {

bool ValidProvider(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return lower == "gemini" || lower == "openrouter";
}

bool ValidVia(std::string_view via) {
  if (via.empty()) return true;
  constexpr std::string_view prefix = "server:";
  return via.starts_with(prefix) && ValidProvider(via.substr(prefix.size()));
}

}  // namespace velmora::client
