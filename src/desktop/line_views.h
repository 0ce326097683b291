// The line view: one stored or queued message as the message row draws it, with its attachment,
// file-link card, quoted message, reaction summaries, the user's rights on it and, for an own
// message still in the outbox, why it waits. Built fresh from the client on every request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "store/content.h"
#include "store/line.h"

namespace velmora::desktop {

struct FileView {
  uint64_t ID = 0;
  std::string Name;
  uint64_t Size = 0;
  std::string Kind;
  std::string Mime;
  uint64_t Width = 0, Height = 0, Duration = 0;
  bool Cached = false;
  std::string URL;
  bool Voice = false;
  std::vector<int> Wave;
  bool NoTranscribe = false;
  base::OrderedJson ToJson() const;
};

struct Quote {
  uint64_t ID = 0;
  std::string From;
  std::string Text;
  std::optional<FileView> File;
  bool Missing = false;
  bool Deleted = false;
  base::OrderedJson ToJson() const;
};

struct ReactionView {
  std::string Emoji;
  int Count = 0;
  bool Mine = false;
  std::vector<std::string> Users;
  std::vector<std::string> Agents;
  base::OrderedJson ToJson() const;
};

struct ForwardView {
  std::string From;
  bool Agent = false;
};

struct TranscriptView {
  std::string Text, By;
  bool Agent = false, Author = false, Local = false;
  std::string Via;
};

struct LineView {
  uint64_t ID = 0;
  int64_t T = 0;
  std::string From;
  bool Agent = false, Phone = false, Own = false;
  std::string Text;
  std::optional<FileView> File;
  std::optional<base::OrderedJson> Link;
  bool Failed = false;
  uint64_t ReplyTo = 0;
  std::optional<desktop::Quote> Quote;
  std::string Status;
  std::string Key;
  bool Mention = false;
  std::string Note;
  bool SafeRetry = false;
  bool Edited = false, Deleted = false, Pinned = false;
  std::vector<ReactionView> Reactions;
  std::optional<ForwardView> Forward;
  bool CanEdit = false, CanDelete = false;
  std::optional<TranscriptView> Transcript;
  base::OrderedJson ToJson() const;
};

// What building a line view needs to know beyond the line: the user's login, the quote look-ups,
// and the answers of the parts that judge rights, outbox notes and the media cache.
struct LineContext {
  std::string Login;
  // The answered line, searched in local history when the page's table lacks it.
  std::function<std::optional<store::Line>(uint64_t id)> Lookup;
  // Whether the user may do `kind` ("edit", "delete") with the stored line now.
  std::function<bool(const store::Line& l, const std::string& kind)> Allowed;
  // For an outbox line: (note text, safe to retry), none when no record has the key.
  std::function<std::optional<std::pair<std::string, bool>>(const std::string& key)> Pending;
  // Whether the media cache holds the attachment.
  std::function<bool(const store::Attachment& a)> Cached;
  // The view of the line's file-link card, none without one.
  std::function<std::optional<base::OrderedJson>(const store::Line& l)> Link;
};

LineView lineView(const LineContext& cx, const std::map<uint64_t, const store::Line*>* table,
                  const store::Line& line);
std::vector<LineView> views(const LineContext& cx, const std::vector<store::Line>& lines);
FileView fileView(const store::Attachment& a);
std::string clip(std::string_view text, size_t n);
// Whether the text mentions the login ("@login" standing on its own).
bool Mentions(std::string_view text, std::string_view login);
// The part of a mention of `login` that every text `Mentions` accepts holds, ASCII letters compared
// without case: the store's cheap sieve before the whole test.
std::string mentionNeedle(std::string_view login);

base::Json JsonList(const std::vector<LineView>& v);

}  // namespace velmora::desktop
