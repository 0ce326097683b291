/*
 * Prepares a State for use, inserts history lines in id order, and converts the State to JSON text
 * and back. DecodeState doesn't call init, so read cursors and the Room of pending records can't
 * be relied on until init has run. addLine counts on the room's lines being in id order already.
 */
#include "store/state.h"

namespace velmora::store {

void State::init() {
  if (!ReadInit) {
    for (const auto& [room, lines] : History) {
      if (lines.empty()) continue;
      uint64_t last = 0;
      for (const Line& l : lines) last = std::max(last, l.ID);
      Read[room] = last;
    }
    ReadInit = true;
  }
  // Records kept in the state file may lack their room: the map entry that holds them names it.
  for (auto& [room, records] : Pending) {
    for (OutboxRecord& r : records) r.Room = room;
  }
}

bool State::addLine(uint64_t room, const Line& line) {
  std::vector<Line>& lines = History[room];
  size_t at = lines.size();
  while (at > 0 && lines[at - 1].ID > line.ID) --at;
  // The scan stops just past the last id not above the new one, so a twin can only sit at at - 1:
  // with ids 3, 5, 9 and a new 5, at is 2 and lines[1] matches.
  if (at > 0 && line.ID != 0 && lines[at - 1].ID == line.ID) return false;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
  if (lines.size() > kHistoryCap) lines.erase(lines.begin(), lines.end() - kHistoryCap);
  return true;
}

std::string EncodeState(const State& s) { return base::DumpJson(RecordJson(s)); }

base::Result<State> DecodeState(std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed.ok()) return parsed.error();
  State s;
  VELMORA_TRY(RecordFromJson(*parsed, s));
  return s;
}

}  // namespace velmora::store
