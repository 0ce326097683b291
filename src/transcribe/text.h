// Text rules of transcription: cleaning a transcript and a pasted key, keeping keys out of error
// texts, shortening them, dropping the credit lines speech models invent, the prompt, and the audio
// type names the providers accept.
#pragma once

#include <string>
#include <string_view>

namespace velmora::transcribe {

inline constexpr size_t kMaxTranscript = 32768;

// Valid UTF-8 only; tab and line feed kept, U+2028/U+2029 as line feeds, other C0/DEL/C1 controls
// and format characters (but U+200D) dropped; trimmed; cut at a character boundary to 32,768 bytes.
std::string Clean(std::string_view text);
// A pasted key without white space, zero-width characters and the quotes around it.
std::string CleanKey(std::string_view text);
// Every API key form and "key=" query value replaced by "…".
std::string scrub(std::string_view text);
// More than 200 characters: the first 199 and "…".
std::string clip(std::string_view text);
// The subtitle-credit lines replaced by a blank, then trimmed.
std::string dropJunk(std::string_view text);
// The English name of a language code for the prompt; the code itself when unknown.
std::string languageName(std::string_view code);
// The instruction sent with the audio; an empty code gives no language hint.
std::string promptFor(std::string_view language);
// True for a model name that only does speech-to-text.
bool sttModel(std::string_view model);
// The audio type Gemini is given for a file's type.
std::string AudioType(std::string_view mime);
// OpenRouter's format name for a file's type.
std::string AudioFormat(std::string_view mime);

// The text without ASCII and Unicode white space at either end.
std::string trimSpace(std::string_view s);
std::string lowerASCII(std::string_view s);

}  // namespace velmora::transcribe
