/*
 * Decides which changes to a message are allowed and computes the line that results. mayMutate
 * judges a change against its target line, while validEvent checks the form of an event body
 * without seeing that line. applyMutations then replays a list of changes over a copy of the line;
 * it repeats none of those checks, so its input must already have been filtered.
 */
#include "store/mutations.h"

#include <algorithm>

#include "base/quote.h"

namespace velmora::store {

bool IsReaction(std::string_view emoji) {
  return std::find(kReactions.begin(), kReactions.end(), emoji) != kReactions.end();
}

static bool isLocalID(std::string_view id) { return id.starts_with("local:"); }

// A hide must have a local id and other kinds must not, except a transcript, which may have
// either.
bool mayMutate(const Line& line, const Mutation& m) {
  bool local = isLocalID(m.ID);
  bool hide = m.Kind == "hide";
  if (hide != local && !(local && m.Kind == "transcript")) return false;

  // An empty or "?" author never counts as the line's author, even if the line's From is the same.
  bool author = !m.Author.empty() && m.Author != "?" && m.Author == line.From;
  // An unknown time on either side passes, as does a change dated before the line.
  bool inTime = m.Time == 0 || line.Time == 0 || m.Time - line.Time <= kChangeWindowMs;

  if (m.Kind == "pin" || m.Kind == "unpin") return m.Admin;
  if (m.Kind == "edit") {
    return author && inTime && !line.Failed && !line.File && !line.Forward && !m.Text.empty();
  }
  if (m.Kind == "hide") return true;
  if (m.Kind == "react" || m.Kind == "unreact") return !line.Failed && IsReaction(m.Text);
  if (m.Kind == "delete") return (author && inTime) || m.Admin;
  if (m.Kind == "transcript") {
    return !line.Failed && line.File && line.File->Voice && (author || !line.File->NoTranscribe) &&
           !m.Text.empty() && m.Text.size() <= kMaxChangeText && base::ValidUTF8(m.Text);
  }
  return false;
}

// The target must come before its carrier: for carrier 10, only 1 to 9 pass.
bool validEvent(const MutationBody& b, uint64_t carrierID) {
  if (b.Target == 0 || b.Target >= carrierID) return false;
  const std::string& k = b.Kind;
  if (k == "pin" || k == "unpin" || k == "delete" || k == "read") return b.Text.empty();
  if (k == "edit") return !b.Text.empty() && b.Text.size() <= kMaxChangeText;
  if (k == "react" || k == "unreact") return IsReaction(b.Text);
  if (k == "transcript") return !b.Text.empty() && b.Text.size() <= kMaxChangeText && base::ValidUTF8(b.Text);
  return false;
}

// Adding the same login twice changes nothing, so replaying an event is harmless.
std::vector<Reaction> addReaction(std::vector<Reaction> reactions, std::string_view emoji, std::string_view login,
                                  bool agent) {
  for (Reaction& r : reactions) {
    if (r.Emoji != emoji) continue;
    for (const Reactor& who : r.By) {
      if (who.Name == login) return reactions;
    }
    r.By.push_back(Reactor{std::string(login), agent});
    return reactions;
  }
  reactions.push_back(Reaction{std::string(emoji), {Reactor{std::string(login), agent}}});
  return reactions;
}

std::vector<Reaction> removeReaction(std::vector<Reaction> reactions, std::string_view emoji,
                                     std::string_view login) {
  for (auto it = reactions.begin(); it != reactions.end(); ++it) {
    if (it->Emoji != emoji) continue;
    std::erase_if(it->By, [&](const Reactor& who) { return who.Name == login; });
    // erase invalidates the iterator, so the loop has to end right after it.
    if (it->By.empty()) reactions.erase(it);
    break;
  }
  return reactions;
}

// Sorts the caller's vector in place. The ID settles equal Seq values, so the result does not
// depend on arrival order.
Line applyMutations(std::vector<Mutation>& events, const Line& line) {
  std::sort(events.begin(), events.end(), [](const Mutation& a, const Mutation& b) {
    if (a.Seq != b.Seq) return a.Seq < b.Seq;
    return a.ID < b.ID;
  });
  Line out = line;
  for (const Mutation& m : events) {
    // Handled before the Deleted test so that a deleted line can still be hidden; other kinds are
    // ignored after a delete.
    if (m.Kind == "hide") {
      out.Hidden = true;
      continue;
    }
    if (out.Deleted) continue;
    if (m.Kind == "pin") {
      // Pinned 0 means not pinned, so a pin whose Seq is 0 is stored as 1.
      out.Pinned = m.Seq == 0 ? 1 : m.Seq;
    } else if (m.Kind == "unpin") {
      out.Pinned = 0;
    } else if (m.Kind == "edit") {
      out.Text = m.Text;
      out.Edited = true;
    } else if (m.Kind == "react") {
      out.Reactions = addReaction(std::move(out.Reactions), m.Text, m.Author, m.Agent);
    } else if (m.Kind == "unreact") {
      out.Reactions = removeReaction(std::move(out.Reactions), m.Text, m.Author);
    } else if (m.Kind == "delete") {
      out.Text.clear();
      out.File.reset();
      out.Edited = false;
      out.Deleted = true;
      out.ReplyTo = 0;
      out.Pinned = 0;
      out.Reactions.clear();
      out.Forward.reset();
      out.Transcript.reset();
    } else if (m.Kind == "transcript") {
      bool byAuthor = m.Author == line.From;
      // Another person's transcript cannot replace the author's; otherwise the later one wins.
      if (out.Transcript && out.Transcript->Author && !byAuthor) continue;
      out.Transcript = store::Transcript{.Text = m.Text,
                                          .By = m.Author,
                                          .Agent = m.Agent,
                                          .Time = m.Time,
                                          .Author = byAuthor,
                                          .Local = isLocalID(m.ID),
                                          .Via = m.Via};
    }
  }
  return out;
}

}  // namespace velmora::store
