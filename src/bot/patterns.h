// Text patterns of the bot service: Markdown links in an answer, and API keys and bearer tokens
// that must not show in a text.
#pragma once

#include <string>
#include <string_view>

#include <re2/re2.h>

namespace velmora::bot {

// "[text](https://...)": a text of 1 to 200 characters without "]" or line breaks, an http or
// https address without ")" or white space.
const re2::RE2& MarkdownLink();
// An OpenRouter key, a Google API key, or "Bearer" and a token.
const re2::RE2& Secrets();
// The text with every match of Secrets replaced by "…".
std::string HideSecrets(std::string_view text);

}  // namespace velmora::bot
