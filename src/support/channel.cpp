/*
 * Checks, edits and serializes support channels and the records exchanged about them. An edit
 * arrives as JSON, is read into a Patch and laid over a Channel by Apply, which normalizes text
 * and lists but judges nothing. Validate then holds the result to the limits, so it has to run
 * after Apply or FromJson before a channel can be relied on. View joins a stored channel with its
 * link, bound flag and counters for display. The FromJson methods check shape, not the channel
 * rules. The file type table is the one piece of shared state, and it is constant.
 */
#include "support/channel.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/json_read.h"
#include "base/random.h"
#include "store/search_text.h"
#include "support/net.h"
#include "transcribe/text.h"

namespace velmora::support {
namespace {

using transcribe::trimSpace;

bool inRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// Trimmed, empty entries dropped, duplicates dropped keeping the first.
std::vector<std::string> cleanList(const std::vector<std::string>& in, bool lower, bool trailingSlash) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& raw : in) {
    std::string s = trimSpace(raw);
    if (lower) s = transcribe::lowerASCII(s);
    if (trailingSlash && s.ends_with('/')) s.pop_back();
    if (s.empty() || !seen.insert(s).second) continue;
    // The set already holds its own copy from insert, so the string can be moved out here.
    out.push_back(std::move(s));
  }
  return out;
}

// "*" is accepted beside real sites and never reaches ParseSite. Callers trim first, since " *"
// would not match.
bool siteOrigin(std::string_view s) { return s == "*" || ParseSite(s).has_value(); }

std::optional<Network> network(std::string_view entry) {
  std::string e = trimSpace(entry);
  return e.find('/') != std::string::npos ? ParsePrefix(e) : ParseAddress(e);
}

}  // namespace

const std::vector<FileType>& FileTypes() {
  // Built on the first call and kept for the life of the program, so the pointers FindFileType
  // hands out stay valid. Office and archive both list application/zip, so the content type alone
  // can't tell them apart; the extensions do.
  static const std::vector<FileType> t = {
      {"image", {".png", ".jpg", ".jpeg", ".gif", ".webp"}, {"image/png", "image/jpeg", "image/gif", "image/webp"}},
      {"pdf", {".pdf"}, {"application/pdf"}},
      {"text", {".txt", ".log", ".csv"}, {"text/plain"}, true},
      {"office", {".docx", ".xlsx", ".pptx", ".odt", ".ods"}, {"application/zip"}},
      {"archive", {".zip"}, {"application/zip"}},
  };
  return t;
}

const FileType* FindFileType(std::string_view name) {
  // The match is exact and case-sensitive, which is why Patch::Apply lower-cases file types before
  // they are looked up here. An unknown name gives nullptr.
  for (const FileType& t : FileTypes()) {
    if (t.Name == name) return &t;
  }
  return nullptr;
}

std::vector<std::string> FileTypeNames() {
  std::vector<std::string> out;
  for (const FileType& t : FileTypes()) out.emplace_back(t.Name);
  return out;
}

// ---- the service's rules ----

base::Status Channel::Validate() const {
  // Returns at the first broken rule, so the order of the checks decides which message is seen.
  // Lengths count characters, not bytes: 60 two-byte letters fit the name limit although they take
  // 120 bytes. Spaces are not trimmed here; Apply does that.
  size_t name = store::runeCount(Name);
  if (name == 0 || name > kMaxName) return base::Errorf("the name must be 1 to %d characters", kMaxName);
  if (Kind != "org" && Kind != "site") return base::Errorf("unknown kind %q (org or site)", Kind);
  if (Feed != "shared" && Feed != "private") return base::Errorf("unknown feed %q (shared or private)", Feed);
  if (Room == 0) return base::Error::New("no room");
  if (store::runeCount(Hint) > kMaxHint) return base::Errorf("the hint is longer than %d characters", kMaxHint);
  if (store::runeCount(Phone) > kMaxPhone) return base::Errorf("the phone is longer than %d characters", kMaxPhone);
  // Checked even when Files is false, so a channel that takes no files still needs a size from 1
  // to 25.
  if (!inRange(FileMB, 1, kMaxFileMB)) return base::Errorf("the file size must be 1 to %d MB", kMaxFileMB);
  if (!inRange(RetentionDays, 1, kMaxRetentionDays)) {
    return base::Errorf("the history must be kept 1 to %d days", kMaxRetentionDays);
  }
  // Zero is refused too, so it can't be used to mean "no limit".
  for (int64_t v : {PerIP10m, PerDay, FilesPerVisitorDay}) {
    if (!inRange(v, 1, kMaxLimit)) return base::Errorf("limits must be 1 to %d", kMaxLimit);
  }
  // List sizes are checked before any entry is parsed. Each list has its own allowance: 20 entries
  // pass, 21 fail. Empty lists pass.
  if (AllowIPs.size() > kMaxListItems || Embed.size() > kMaxListItems || FileTypes.size() > kMaxListItems) {
    return base::Errorf("at most %d addresses, sites or file types", kMaxListItems);
  }
  // FileTypes is the channel's own list here; inside the class it hides the free function of that
  // name.
  for (const std::string& t : FileTypes) {
    if (!FindFileType(t)) return base::Errorf("unknown file type %q (image, pdf, text, office, archive)", t);
  }
  for (const std::string& ip : AllowIPs) {
    if (!network(ip)) return base::Errorf("%q is not an IP address or network", ip);
  }
  for (const std::string& e : Embed) {
    if (!siteOrigin(trimSpace(e))) return base::Errorf("%q is not a site address like https://example.org", e);
  }
  // Comes last, so a fault in an editable field is reported ahead of a broken id or code.
  if (!ID.starts_with("ch_") || !ValidCode(Code)) return base::Error::New("broken channel id or code");
  return base::Status::Ok();
}

ChannelView Channel::View(std::string_view base, bool bound, const support::Stats& stats) const {
  return ChannelView{.ID = ID, .Code = Code, .Link = std::string(base) + Code, .Name = Name, .Kind = Kind,
                     .Room = Room, .Bound = bound, .Feed = Feed, .NameRequired = NameRequired,
                     .AskContact = AskContact, .Files = Files, .FileMB = FileMB, .FileTypes = FileTypes,
                     .Hint = Hint, .Phone = Phone, .AllowIPs = AllowIPs, .Embed = Embed, .PerIP10m = PerIP10m,
                     .PerDay = PerDay, .FilesPerVisitorDay = FilesPerVisitorDay, .RetentionDays = RetentionDays,
                     .Paused = Paused, .Created = Created, .Stats = stats};
}

bool Channel::Allowed(std::string_view ip) const {
  // No list means no restriction. This comes before parsing, so even text that is not an address
  // is let through when the list is empty.
  if (AllowIPs.empty()) return true;
  auto addr = ParseAddress(trimSpace(ip));
  // With a list in place, an unreadable address is refused rather than ignored.
  if (!addr) return false;
  for (const std::string& entry : AllowIPs) {
    // Entries are stored as text and parsed again on each call. One that doesn't parse is passed
    // over and matches nothing; the others still count.
    if (auto n = network(entry); n && n->Contains(*addr)) return true;
  }
  return false;
}

base::Status Channel::Rotate() {
  // Only the code changes, while the id, room and settings stay. Links are built from the code, so
  // a link made earlier no longer carries this channel's current one.
  VELMORA_ASSIGN_OR_RETURN(Code, NewCode());
  return base::Status::Ok();
}

Channel Patch::Apply(const Channel& c) const {
  // Works on a copy and leaves `c` untouched. An absent member keeps the old value, while a
  // present but empty one overwrites it: a Hint of "" clears the hint. Values out of range are
  // copied as they are, so the result needs Validate.
  Channel n = c;
  if (Name) n.Name = trimSpace(*Name);
  if (Feed) n.Feed = trimSpace(*Feed);
  if (NameRequired) n.NameRequired = *NameRequired;
  if (AskContact) n.AskContact = *AskContact;
  if (Files) n.Files = *Files;
  if (FileMB) n.FileMB = *FileMB;
  // Lower-cased to match the table's names: " IMAGE" and "image" become one "image".
  if (FileTypes) n.FileTypes = cleanList(*FileTypes, true, false);
  if (Hint) n.Hint = trimSpace(*Hint);
  if (Phone) n.Phone = trimSpace(*Phone);
  // Letter case is kept, so two spellings of one IPv6 address stay as two entries, though they
  // parse alike.
  if (AllowIPs) n.AllowIPs = cleanList(*AllowIPs, false, false);
  if (Embed) n.Embed = cleanList(*Embed, true, true);
  if (PerIP10m) n.PerIP10m = *PerIP10m;
  if (PerDay) n.PerDay = *PerDay;
  if (FilesPerVisitorDay) n.FilesPerVisitorDay = *FilesPerVisitorDay;
  if (RetentionDays) n.RetentionDays = *RetentionDays;
  // The kind is the one the channel was created with.
  return n;
}

// ---- link codes ----

std::string Base32Lower(base::BytesView b) {
  std::string out;
  // `buf` is never cleared. At most 4 unwritten bits wait when a byte arrives, so 12 bits matter
  // at a time; older bits shift off the top and the mask of 31 hides the rest.
  uint32_t buf = 0;
  int bits = 0;
  for (uint8_t byte : b) {
    buf = (buf << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      // Takes the oldest five waiting bits. For "f" (01100110) that is 01100 = 12, the letter "m",
      // leaving 110.
      out.push_back(kCodeAlphabet[(buf >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // One to four leftover bits are padded with zeros on the right: 110 becomes 11000 = 24, "y", so
  // "f" encodes as "my". Empty input writes nothing.
  if (bits > 0) out.push_back(kCodeAlphabet[(buf << (5 - bits)) & 31]);
  return out;
}

base::Result<std::string> NewCode() {
  // Rounds up to whole bytes: (16 * 5 + 7) / 8 = 10 bytes, or 80 bits, exactly 16 characters.
  base::Bytes b = base::RandomBytes((kCodeLength * 5 + 7) / 8);
  std::string s = Base32Lower(b);
  // Changes nothing at length 16, but matters for others: 17 would need 11 bytes, which encode to
  // 18 characters. Rounding up means this cuts and never pads.
  s.resize(kCodeLength);
  return s;
}

bool ValidCode(std::string_view code) {
  // Upper-case letters and the digits 0, 1, 8 and 9 fail, as they are not in the alphabet.
  return code.size() == kCodeLength &&
         std::all_of(code.begin(), code.end(), [](char c) { return kCodeAlphabet.find(c) != std::string_view::npos; });
}

// ---- JSON ----

base::OrderedJson Stats::ToJson() const {
  return base::OrderedJson{{"today", Today}, {"week", Week}, {"visitors", Visitors}, {"last", Last}};
}

Stats Stats::FromJson(const base::Json& j) {
  Stats s;
  // Bad statistics never become an error: anything but an object gives zeros, so the caller can
  // still use the rest of its record.
  if (!j.is_object()) return s;
  try {
    base::TakeJson(j, "today", s.Today);
    base::TakeJson(j, "week", s.Week);
    base::TakeJson(j, "visitors", s.Visitors);
    base::TakeJson(j, "last", s.Last);
  } catch (const std::exception&) {
    // Returns a fresh value instead of `s`, which may be half filled by the time a member throws.
    return Stats{};
  }
  return s;
}

base::OrderedJson Channel::ToJson() const {
  // The stored form. Paused, hint, phone and the two access lists are left out when they hold
  // their defaults, which are the same values a new Channel starts with.
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["code"] = Code;
  j["name"] = Name;
  j["kind"] = Kind;
  j["room"] = Room;
  j["created"] = Created;
  if (Paused) j["paused"] = true;
  j["feed"] = Feed;
  j["name_required"] = NameRequired;
  j["ask_contact"] = AskContact;
  j["files"] = Files;
  j["file_mb"] = FileMB;
  j["file_types"] = FileTypes;
  if (!Hint.empty()) j["hint"] = Hint;
  if (!Phone.empty()) j["phone"] = Phone;
  if (!AllowIPs.empty()) j["allow_ips"] = AllowIPs;
  if (!Embed.empty()) j["embed"] = Embed;
  j["per_ip_10m"] = PerIP10m;
  j["per_day"] = PerDay;
  j["files_per_visitor_day"] = FilesPerVisitorDay;
  j["retention_days"] = RetentionDays;
  return j;
}

base::Result<Channel> Channel::FromJson(const base::Json& j) {
  return base::GuardJson("support", [&]() -> base::Result<Channel> {
    if (!j.is_object()) return base::Error::New("support: a channel is not an object");
    // Wrong values such as an unknown kind or room 0 are not refused here; that is left to
    // Validate.
    Channel c;
    base::TakeJson(j, "id", c.ID);
    base::TakeJson(j, "code", c.Code);
    base::TakeJson(j, "name", c.Name);
    base::TakeJson(j, "kind", c.Kind);
    base::TakeJson(j, "room", c.Room);
    base::TakeJson(j, "created", c.Created);
    base::TakeJson(j, "paused", c.Paused);
    base::TakeJson(j, "feed", c.Feed);
    base::TakeJson(j, "name_required", c.NameRequired);
    base::TakeJson(j, "ask_contact", c.AskContact);
    base::TakeJson(j, "files", c.Files);
    base::TakeJson(j, "file_mb", c.FileMB);
    base::TakeJson(j, "file_types", c.FileTypes);
    base::TakeJson(j, "hint", c.Hint);
    base::TakeJson(j, "phone", c.Phone);
    base::TakeJson(j, "allow_ips", c.AllowIPs);
    base::TakeJson(j, "embed", c.Embed);
    base::TakeJson(j, "per_ip_10m", c.PerIP10m);
    base::TakeJson(j, "per_day", c.PerDay);
    base::TakeJson(j, "files_per_visitor_day", c.FilesPerVisitorDay);
    base::TakeJson(j, "retention_days", c.RetentionDays);
    return c;
  });
}

base::OrderedJson Patch::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  auto put = [&](const char* key, const auto& v) {
    // Tests whether the member is present, not its value, so false, 0 and "" are written. That
    // lets a patch switch something off or clear it.
    if (v) j[key] = *v;
  };
  put("name", Name);
  put("kind", Kind);
  put("feed", Feed);
  put("name_required", NameRequired);
  put("ask_contact", AskContact);
  put("files", Files);
  put("file_mb", FileMB);
  put("file_types", FileTypes);
  put("hint", Hint);
  put("phone", Phone);
  put("allow_ips", AllowIPs);
  put("embed", Embed);
  put("per_ip_10m", PerIP10m);
  put("per_day", PerDay);
  put("files_per_visitor_day", FilesPerVisitorDay);
  put("retention_days", RetentionDays);
  return j;
}

base::Result<Patch> Patch::FromJson(const base::Json& j) {
  return base::GuardJson("support", [&]() -> base::Result<Patch> {
    if (!j.is_object()) return base::Error::New("support: a patch is not an object");
    // Values are taken as sent; trimming and list cleaning wait for Apply. A kind is read as well,
    // although Apply does not use it.
    Patch p;
    base::TakeJsonOptional(j, "name", p.Name);
    base::TakeJsonOptional(j, "kind", p.Kind);
    base::TakeJsonOptional(j, "feed", p.Feed);
    base::TakeJsonOptional(j, "name_required", p.NameRequired);
    base::TakeJsonOptional(j, "ask_contact", p.AskContact);
    base::TakeJsonOptional(j, "files", p.Files);
    base::TakeJsonOptional(j, "file_mb", p.FileMB);
    base::TakeJsonOptional(j, "file_types", p.FileTypes);
    base::TakeJsonOptional(j, "hint", p.Hint);
    base::TakeJsonOptional(j, "phone", p.Phone);
    base::TakeJsonOptional(j, "allow_ips", p.AllowIPs);
    base::TakeJsonOptional(j, "embed", p.Embed);
    base::TakeJsonOptional(j, "per_ip_10m", p.PerIP10m);
    base::TakeJsonOptional(j, "per_day", p.PerDay);
    base::TakeJsonOptional(j, "files_per_visitor_day", p.FilesPerVisitorDay);
    base::TakeJsonOptional(j, "retention_days", p.RetentionDays);
    return p;
  });
}

base::OrderedJson ChannelView::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = ID;
  j["code"] = Code;
  j["link"] = Link;
  j["name"] = Name;
  j["kind"] = Kind;
  j["room"] = Room;
  j["bound"] = Bound;
  j["feed"] = Feed;
  j["name_required"] = NameRequired;
  j["ask_contact"] = AskContact;
  j["files"] = Files;
  j["file_mb"] = FileMB;
  // The array is created before the loop because an empty list would otherwise add no key at all.
  // The same goes for the two lists below.
  j["file_types"] = base::OrderedJson::array();
  for (const auto& s : FileTypes) j["file_types"].push_back(s);
  j["hint"] = Hint;
  j["phone"] = Phone;
  j["allow_ips"] = base::OrderedJson::array();
  for (const auto& s : AllowIPs) j["allow_ips"].push_back(s);
  j["embed"] = base::OrderedJson::array();
  for (const auto& s : Embed) j["embed"].push_back(s);
  j["per_ip_10m"] = PerIP10m;
  j["per_day"] = PerDay;
  j["files_per_visitor_day"] = FilesPerVisitorDay;
  j["retention_days"] = RetentionDays;
  j["paused"] = Paused;
  j["created"] = Created;
  j["stats"] = Stats.ToJson();
  return j;
}

base::Result<ChannelView> ChannelView::FromJson(const base::Json& j) {
  return base::GuardJson("support", [&]() -> base::Result<ChannelView> {
    if (!j.is_object()) return base::Error::New("support: a channel is not an object");
    ChannelView v;
    base::TakeJson(j, "id", v.ID);
    base::TakeJson(j, "code", v.Code);
    base::TakeJson(j, "link", v.Link);
    base::TakeJson(j, "name", v.Name);
    base::TakeJson(j, "kind", v.Kind);
    base::TakeJson(j, "room", v.Room);
    base::TakeJson(j, "bound", v.Bound);
    base::TakeJson(j, "feed", v.Feed);
    base::TakeJson(j, "name_required", v.NameRequired);
    base::TakeJson(j, "ask_contact", v.AskContact);
    base::TakeJson(j, "files", v.Files);
    base::TakeJson(j, "file_mb", v.FileMB);
    base::TakeJson(j, "file_types", v.FileTypes);
    base::TakeJson(j, "hint", v.Hint);
    base::TakeJson(j, "phone", v.Phone);
    base::TakeJson(j, "allow_ips", v.AllowIPs);
    base::TakeJson(j, "embed", v.Embed);
    base::TakeJson(j, "per_ip_10m", v.PerIP10m);
    base::TakeJson(j, "per_day", v.PerDay);
    base::TakeJson(j, "files_per_visitor_day", v.FilesPerVisitorDay);
    base::TakeJson(j, "retention_days", v.RetentionDays);
    base::TakeJson(j, "paused", v.Paused);
    base::TakeJson(j, "created", v.Created);
    // Before `::` the name means the type, although the view has a member called Stats. Missing or
    // malformed statistics leave zeros, and the view is still returned.
    if (auto it = j.find("stats"); it != j.end()) v.Stats = Stats::FromJson(*it);
    return v;
  });
}

base::OrderedJson AdminRequest::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  j["op"] = Op;
  // An empty id and room 0 stand for "not given"; Validate refuses room 0 as well, so no valid
  // channel is lost by this.
  if (!ID.empty()) j["id"] = ID;
  if (Room != 0) j["room"] = Room;
  // The member holds a Patch, not a whole channel. A patch that is present but changes nothing is
  // still sent, as an empty object.
  if (Channel) j["channel"] = Channel->ToJson();
  return j;
}

base::Result<AdminRequest> AdminRequest::FromJson(const base::Json& j) {
  return base::GuardJson("support", [&]() -> base::Result<AdminRequest> {
    if (!j.is_object()) return base::Error::New("bad request");
    AdminRequest r;
    base::TakeJson(j, "op", r.Op);
    base::TakeJson(j, "id", r.ID);
    base::TakeJson(j, "room", r.Room);
    // A null channel counts as absent. A patch that can't be read fails the whole request with the
    // patch's error.
    if (auto it = j.find("channel"); it != j.end() && !it->is_null()) {
      VELMORA_ASSIGN_OR_RETURN(auto p, Patch::FromJson(*it));
      r.Channel = std::move(p);
    }
    return r;
  });
}

base::OrderedJson AdminReply::ToJson() const {
  base::OrderedJson j = base::OrderedJson::object();
  if (!Error.empty()) j["error"] = Error;
  // An empty list is left out, so a reader can't tell "no channels" from "no list in this reply";
  // both come back as an empty vector.
  if (!Channels.empty()) {
    j["channels"] = base::OrderedJson::array();
    for (const auto& c : Channels) j["channels"].push_back(c.ToJson());
  }
  if (Channel) j["channel"] = Channel->ToJson();
  if (!Login.empty()) j["login"] = Login;
  return j;
}

base::Result<AdminReply> AdminReply::FromJson(const base::Json& j) {
  return base::GuardJson("support", [&]() -> base::Result<AdminReply> {
    if (!j.is_object()) return base::Error::New("support: the reply is not an object");
    AdminReply r;
    // An error reported by the other side is data here: the Result is still ok, and the caller
    // must look at Error itself.
    base::TakeJson(j, "error", r.Error);
    if (auto it = j.find("channels"); it != j.end() && !it->is_null()) {
      // Checked before the loop, since iterating a JSON object would walk its values as if they
      // were list items.
      if (!it->is_array()) return base::Error::New("support: \"channels\" is not a list");
      for (const auto& c : *it) {
        // One unreadable view fails the whole reply, so a caller never gets a shortened list.
        VELMORA_ASSIGN_OR_RETURN(auto v, ChannelView::FromJson(c));
        r.Channels.push_back(std::move(v));
      }
    }
    if (auto it = j.find("channel"); it != j.end() && !it->is_null()) {
      VELMORA_ASSIGN_OR_RETURN(auto v, ChannelView::FromJson(*it));
      r.Channel = std::move(v);
    }
    base::TakeJson(j, "login", r.Login);
    return r;
  });
}

}  // namespace velmora::support
