/*
 * Words a notification by its flags and counts. Compose is the entry: it unwraps a reminder, hands
 * several messages to composeSummary, and falls back to Plain when the text is empty or must not
 * be shown.
 */
#include "desktop/notice.h"

#include <limits>

#include "desktop/line_views.h"

namespace velmora::desktop {

std::pair<std::string, std::string> Notice::composeSummary() const {
  std::string noun;
  // Russian plural forms: 11 to 14 are tested first because their last digit would mislead. So 21
  // takes the singular, 3 the form for few, and 12 the form for many.
  int m100 = Count % 100, m10 = Count % 10;
  if (m100 >= 11 && m100 <= 14) noun = "новых сообщений";
  else if (m10 == 1) noun = "новое сообщение";
  else if (m10 >= 2 && m10 <= 4) noun = "новых сообщения";
  else noun = "новых сообщений";
  std::string body = std::to_string(Count) + " " + noun;
  if (Mention) body += ", среди них упоминание вас";
  else if (Reply) body += ", среди них ответ вам";
  if (Rooms < 2) return {"#" + RoomName, body};
  int r100 = Rooms % 100;
  body += " в " + std::to_string(Rooms) + " " +
          ((r100 < 11 || r100 > 14) && Rooms % 10 == 1 ? "комнате" : "комнатах");
  return {"Новые сообщения", body};
}

std::pair<std::string, std::string> Notice::Plain() const {
  if (Count > 1) return composeSummary();
  if (Mention) return {From + " упоминает вас", "#" + RoomName};
  if (Reply) return {From + " отвечает вам", "#" + RoomName};
  return {"#" + RoomName, "Новое сообщение от " + From};
}

std::pair<std::string, std::string> Notice::Compose(bool preview) const {
  if (Remind) {
    Notice n = *this;
    // Cleared on the copy, so the recursion stops after one level and the prefix is added once.
    n.Remind = false;
    auto [title, body] = n.Compose(preview);
    return {"Напоминание · " + title, body};
  }
  if (Count > 1) return composeSummary();
  // The line views' clipping: every kind of white space counts, no-break spaces included.
  std::string text = clip(Text, std::numeric_limits<size_t>::max());
  if (!preview || text.empty()) return Plain();
  const char* mid = Mention ? " упоминает вас в " : Reply ? " отвечает вам в " : " · ";
  return {From + mid + "#" + RoomName, clip(text, 120)};
}

}  // namespace velmora::desktop
