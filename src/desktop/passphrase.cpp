/*
 * Decides whether a new passphrase is acceptable. CheckNewPassphrase tests the length first, then
 * simplePassphrase compares the lower-cased text with a list of common passwords and looks for one
 * repeated character or a stretch of a known run.
 */
#include "desktop/passphrase.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/quote.h"
#include "store/search_text.h"

namespace velmora::desktop {
namespace {

// Passwords of 10 to 13 characters that guessers try first, in lower case.
constexpr std::array<std::string_view, 19> kWeak = {
    "password123",  "password1234", "qwerty12345",  "qwerty123456", "1q2w3e4r5t",
    "1q2w3e4r5t6y", "1qaz2wsx3edc", "q1w2e3r4t5y6", "zaq12wsxcde3", "1234512345",
    "1122334455",   "1234554321",   "123123123123", "1212121212",   "iloveyou123",
    "iloveyou1234", "пароль12345",  "пароль123456", "йцукенйцукен",
};

// The digits stand twice so that a run past 9 is found too, such as "7890123456".
constexpr std::array<std::string_view, 5> kRuns = {
    "01234567890123456789",
    "qwertyuiopasdfghjklzxcvbnm",
    "abcdefghijklmnopqrstuvwxyz",
    "йцукенгшщзхъфывапролджэячсмитьбю",
    "абвгдеёжзийклмнопрстуфхцчшщъыьэюя",
};

// The runes of a text, bytes that are not UTF-8 as themselves.
std::u32string runes(std::string_view s) {
  std::u32string out;
  for (size_t k = 0; k < s.size();) {
    base::Rune r = base::DecodeRune(s, k);
    // Maps a stray byte into the surrogate range, which valid UTF-8 cannot produce, so it never
    // equals a real character.
    out.push_back(r.value < 0 ? char32_t(0xDC00 + static_cast<unsigned char>(s[k])) : char32_t(r.value));
    k += r.size;
  }
  return out;
}

}  // namespace

bool simplePassphrase(std::string_view passphrase) {
  std::string lower = store::lowerText(passphrase);
  if (std::find(kWeak.begin(), kWeak.end(), lower) != kWeak.end()) return true;
  std::u32string r = runes(lower);
  if (!r.empty() && std::all_of(r.begin(), r.end(), [&](char32_t c) { return c == r[0]; })) return true;
  for (std::string_view run : kRuns) {
    std::u32string forward = runes(run);
    std::u32string backward(forward.rbegin(), forward.rend());
    // The whole passphrase must lie inside a run, in either direction: "9876543210" is simple,
    // "qwertyuiop1" is not.
    if (forward.find(r) != std::u32string::npos || backward.find(r) != std::u32string::npos) return true;
  }
  return false;
}

base::Status CheckNewPassphrase(std::string_view passphrase) {
  // Counts characters, not bytes, so ten Cyrillic letters are long enough and five are not.
  if (store::runeCount(passphrase) < kMinPassphraseChars) {
    return base::Error::New("пароль должен быть не короче 10 символов");
  }
  if (simplePassphrase(passphrase)) return base::Error::New("этот пароль слишком простой, придумайте другой");
  return base::Status::Ok();
}

}  // namespace velmora::desktop
