// Transcripts as message changes: the text cleaned, the provider mark checked, and the device-only
// transcript of a room whose members' apps cannot take message changes yet.
#include "base/format.h"
#include "client/client.h"
#include "client/outbox_keys.h"
#include "transcribe/config.h"
#include "transcribe/text.h"

namespace velmora::client {

// An empty mark passes, since a transcript need not name a provider. Otherwise the text after
// "server:" must satisfy ValidProvider, so a bare provider name without the prefix is refused.
bool ValidVia(std::string_view via) {
  if (via.empty()) return true;
  constexpr std::string_view prefix = "server:";
  return via.starts_with(prefix) && transcribe::ValidProvider(via.substr(prefix.size()));
}

base::Result<store::Line> Client::SetTranscript(uint64_t room, uint64_t id, const std::string& text) {
  return setTranscript(room, id, text, "");
}

base::Result<store::Line> Client::setTranscript(uint64_t room, uint64_t id, const std::string& text,
                                                const std::string& via) {
  // Cleaning comes before both checks, so text that cleans to nothing is refused and the limit
  // applies to the cleaned size in bytes.
  std::string clean = transcribe::Clean(text);
  if (clean.empty() || clean.size() > transcribe::kMaxTranscript) return ErrEmptyTranscript;
  auto sent = mutate(room, store::MutationBody{.Kind = "transcript", .Target = id, .Text = clean, .Via = via});
  if (sent.ok()) return sent;
  // Only a MutationsOff error with a reason other than "storage" goes on to the device-only path;
  // any other failure goes back to the caller unchanged.
  const MutationsOff* off = sent.error().As<MutationsOff>();
  if (off == nullptr || off->State.Reason == "storage") return sent;

  std::lock_guard lock(mu);
  VELMORA_ASSIGN_OR_RETURN(store::FoundFile f, repo_->Line(room, id));
  if (!f.Found || f.Line.Hidden) return ErrNotInHistory;
  if (f.Line.Deleted) return ErrMessageDeleted;
  if (!f.Line.File || !f.Line.File->Voice) return ErrNotVoice;
  // ApplyMutation gets the same kind and cleaned text that mutate was given, under an ID made here
  // with the "local:" prefix. An invalid via is blanked rather than refused, so the transcript is
  // kept without its mark.
  store::Mutation m{.ID = "local:" + NewKey(),
                    .Room = room,
                    .Target = id,
                    .Kind = "transcript",
                    .Author = st_->Username,
                    .Seq = 0,
                    .Text = clean,
                    .Agent = st_->Role == 3,
                    .Time = nowMs(),
                    .Via = ValidVia(via) ? via : ""};
  VELMORA_ASSIGN_OR_RETURN(store::MutationResult r, repo_->ApplyMutation(m));
  if (r == store::MutationResult::MutationRejected) return ErrNotPermitted;
  // The line is read again because f was loaded before the mutation and would lack the transcript.
  VELMORA_ASSIGN_OR_RETURN(store::FoundFile after, repo_->Line(room, id));
  if (!after.Found) return ErrNotInHistory;
  return after.Line;
}

}  // namespace velmora::client
