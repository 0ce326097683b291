/*
 * Compiles each pattern once, on first use, into a function-local static that threads can share,
 * and masks secrets by replacing every match.
 */
#include "bot/patterns.h"

namespace velmora::bot {

const re2::RE2& MarkdownLink() {
  static const re2::RE2 re(R"(\[([^\]\r\n]{1,200})\]\((https?://[^)\s]+)\))");
  return re;
}

const re2::RE2& Secrets() {
  static const re2::RE2 re(R"(sk-or-[0-9A-Za-z_\-]{10,}|AIza[0-9A-Za-z_\-]{20,}|Bearer\s+\S+)");
  return re;
}

std::string HideSecrets(std::string_view text) {
  std::string out(text);
  re2::RE2::GlobalReplace(&out, Secrets(), "…");
  return out;
}

}  // namespace velmora::bot
