/*
 * Turns an outbox note into the text shown to the user. Known words map to fixed sentences, a
 * "refused:" note is taken apart and worded by explain(), and an unknown note comes back
 * unchanged.
 */
#include "desktop/note_text.h"

#include <charconv>

#include "desktop/explain.h"
#include "proto/session.h"

namespace velmora::desktop {

std::string noteText(std::string_view note) {
  if (note.empty()) return "";
  if (note == "closed") return "комната закрыта для записи";
  if (note == "expired") return "сервер уже не помнит эту отправку: сообщение могло дойти";
  if (note == "waiting") return "ждёт связи с сервером";
  if (note == "conflict") return "сервер хранит под этим номером другое сообщение";
  if (note == "untrusted") return "ключ одного из устройств в комнате изменился: сверьте коды, потом отправьте снова";
  if (note == "not-member") return "вы больше не участник комнаты";
  if (note == "room-changed") return "состав комнаты изменился: проверьте и отправьте снова";
  constexpr std::string_view refused = "refused:";
  if (note.starts_with(refused)) {
    std::string_view rest = note.substr(refused.size());
    // Only the first colon splits: "refused:12:a:b" gives code "12" and text "a:b". Without a
    // colon the whole rest is the code and the text is empty.
    size_t colon = rest.find(':');
    std::string_view code = rest.substr(0, colon);
    std::string text(colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1));
    uint64_t n = 0;
    // The whole code must be a number; from_chars alone would read "12x" as 12, so a partial match
    // is reset to 0.
    if (auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), n);
        ec != std::errc() || p != code.data() + code.size()) {
      n = 0;
    }
    return explain(proto::Error{n, text}.ToError()).Text();
  }
  return std::string(note);
}

}  // namespace velmora::desktop
