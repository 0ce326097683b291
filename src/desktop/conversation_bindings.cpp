// The conversation's bound methods as the page calls them: sending, message actions, room
// preferences, search and history, the passphrase and local data, and background delivery.
#include "desktop/app.h"
#include "store/json_record.h"

namespace velmora::desktop {

namespace {

// A list of ids; a missing or null argument is the empty list.
base::Result<std::vector<uint64_t>> argIDs(const base::Json& args, size_t i) {
  // An argument list that is no array counts as missing too. is_array must be tested first, as the
  // size and index checks only make sense on an array. Callers can't tell an omitted list from an
  // empty one.
  if (!args.is_array() || i >= args.size() || args[i].is_null()) return std::vector<uint64_t>{};
  const base::Json& v = args[i];
  if (!v.is_array()) return base::Error::New("argument " + std::to_string(i) + ": expected a list of ids");
  std::vector<uint64_t> out;
  for (const auto& x : v) {
    // A non-negative number may be held as signed or unsigned, depending on how the JSON was
    // built, so both forms pass: 5 is accepted either way, while -1, 1.5 and "5" are refused. One
    // bad element refuses the whole list.
    if (!x.is_number_unsigned() && !(x.is_number_integer() && x.get<int64_t>() >= 0)) {
      return base::Error::New("argument " + std::to_string(i) + ": expected a list of ids");
    }
    // The sign was checked above, so the conversion can't turn a negative number into a huge id.
    // Order and duplicates are kept as the page sent them.
    out.push_back(x.get<uint64_t>());
  }
  return out;
}

// An optional trailing argument: its default when the page left it out.
template <class T, class F>
base::Result<T> optional(const base::Json& args, size_t i, T dflt, F read) {
  // Only an absent or null value gives the default; a value of the wrong type still goes to `read`
  // and comes back as an error. For ["a"] with i = 1, size 1 makes i >= size true and the default
  // is returned.
  if (!args.is_array() || i >= args.size() || args[i].is_null()) return dflt;
  return read(args, i);
}

}  // namespace

// Registers each method under the object name "App". The handlers stay in the bindings after this
// function returns, so they may capture only `this` and values, never the local helpers or `o`,
// and the App must outlive their use.
void App::registerConversation(Bindings& b) {
  const std::string o = "App";
  // Captures by reference, which is fine because it is called only while this function runs; what
  // gets stored is `fn`, moved into the bindings.
  auto reg = [&](const std::string& name, Method fn) { b.Register(o, name, std::move(fn)); };

  reg("SendMessage", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string text, ArgString(a, 1));
    // T is spelled out because the literal 0 would otherwise be deduced as int. A call with just a
    // room and a text has size 2, so index 2 is absent and replyTo becomes 0.
    VELMORA_ASSIGN_OR_RETURN(uint64_t replyTo, optional<uint64_t>(a, 2, 0, ArgUint));
    VELMORA_ASSIGN_OR_RETURN(std::string key, optional<std::string>(a, 3, "", ArgString));
    return Done(SendMessage(room, text, replyTo, key));
  });
  reg("Send", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string text, ArgString(a, 1));
    return Done(Send(room, text));
  });
  // Shared by methods that take a room and a string and return a status. The inner lambda copies
  // the member pointer `fn`, because it runs long after this helper's own parameters are gone.
  auto byKey = [&](const std::string& name, base::Status (App::*fn)(uint64_t, const std::string&)) {
    reg(name, [this, fn](const base::Json& a) -> base::Result<base::Json> {
      VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
      VELMORA_ASSIGN_OR_RETURN(std::string key, ArgString(a, 1));
      return Done((this->*fn)(room, key));
    });
  };
  byKey("RetrySend", &App::RetrySend);
  byKey("DiscardSend", &App::DiscardSend);

  reg("EditMessage", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(uint64_t line, ArgUint(a, 1));
    VELMORA_ASSIGN_OR_RETURN(std::string text, ArgString(a, 2));
    return Done(EditMessage(room, line, text));
  });
  reg("React", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(uint64_t line, ArgUint(a, 1));
    VELMORA_ASSIGN_OR_RETURN(std::string emoji, ArgString(a, 2));
    VELMORA_ASSIGN_OR_RETURN(bool on, ArgBool(a, 3));
    return Done(React(room, line, emoji, on));
  });
  reg("PinMessage", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(uint64_t line, ArgUint(a, 1));
    VELMORA_ASSIGN_OR_RETURN(bool on, ArgBool(a, 2));
    return Done(PinMessage(room, line, on));
  });
  reg("DeleteMessages", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    // A missing list arrives as an empty one and not as an error, so DeleteMessages must cope with
    // no ids.
    VELMORA_ASSIGN_OR_RETURN(auto ids, argIDs(a, 1));
    VELMORA_ASSIGN_OR_RETURN(bool forAll, ArgBool(a, 2));
    return Done(DeleteMessages(room, ids, forAll));
  });
  reg("Pins", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(auto lines, Pins(room));
    return JsonList(lines);
  });
  // Takes the same three arguments in the same order as ForwardMessages, so the page can ask first
  // and then forward with an identical list. The forward handler doesn't run this check itself.
  reg("CheckForward", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t from, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(auto ids, argIDs(a, 1));
    VELMORA_ASSIGN_OR_RETURN(uint64_t to, ArgUint(a, 2));
    VELMORA_ASSIGN_OR_RETURN(auto fc, CheckForward(from, ids, to));
    return base::Json(fc.ToJson());
  });
  reg("ForwardMessages", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t from, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(auto ids, argIDs(a, 1));
    VELMORA_ASSIGN_OR_RETURN(uint64_t to, ArgUint(a, 2));
    return Done(ForwardMessages(from, ids, to));
  });

  reg("SendFiles", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(base::Json list, Arg(a, 1));
    // Stricter than argIDs: null is refused here and not read as an empty list. An empty array
    // does pass and gives SendFiles no files.
    if (!list.is_array()) return base::Error::New("argument 1: expected a list of files");
    std::vector<store::DraftFile> files;
    for (const auto& j : list) {
      if (!j.is_object()) return base::Error::New("argument 1: expected a list of files");
      store::DraftFile f;
      // A record that can't be read ends the call here. SendFiles runs only after the loop, so one
      // bad entry means that none of the files is sent.
      VELMORA_TRY(store::RecordFromJson(j, f));
      files.push_back(std::move(f));
    }
    // The text is at index 2 and the reply at index 3, one place later than in SendMessage,
    // because the file list takes index 1.
    VELMORA_ASSIGN_OR_RETURN(std::string text, optional<std::string>(a, 2, "", ArgString));
    VELMORA_ASSIGN_OR_RETURN(uint64_t replyTo, optional<uint64_t>(a, 3, 0, ArgUint));
    return Done(SendFiles(room, files, text, replyTo));
  });
  reg("SendFile", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string path, ArgString(a, 1));
    return Done(SendFile(room, path));
  });
  reg("PickAndSendFile", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    // The page gives only the room; no path passes through this call, unlike SendFile.
    return Done(PickAndSendFile(room));
  });
  reg("CancelTransfer", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string id, ArgString(a, 0));
    // No outcome is passed on, so the page gets null whether or not the id matched a running
    // transfer.
    CancelTransfer(id);
    return base::Json(nullptr);
  });

  // The counterpart of byKey for methods that take a room and a switch. The page sends the wanted
  // state, not a request to toggle.
  auto roomFlag = [&](const std::string& name, base::Status (App::*fn)(uint64_t, bool)) {
    reg(name, [this, fn](const base::Json& a) -> base::Result<base::Json> {
      VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
      VELMORA_ASSIGN_OR_RETURN(bool on, ArgBool(a, 1));
      return Done((this->*fn)(room, on));
    });
  };
  roomFlag("SetPinned", &App::SetPinned);
  roomFlag("SetArchived", &App::SetArchived);
  roomFlag("SetMuted", &App::SetMuted);
  roomFlag("SetRoomClosed", &App::SetRoomClosed);
  // Has the same signature as byKey, so the compiler won't notice a method registered through the
  // wrong one; the handlers behave alike, and only the name of the second argument differs.
  auto roomWord = [&](const std::string& name, base::Status (App::*fn)(uint64_t, const std::string&)) {
    reg(name, [this, fn](const base::Json& a) -> base::Result<base::Json> {
      VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
      VELMORA_ASSIGN_OR_RETURN(std::string word, ArgString(a, 1));
      return Done((this->*fn)(room, word));
    });
  };
  roomWord("SetRoomNotify", &App::SetRoomNotify);
  roomWord("SetRoomSound", &App::SetRoomSound);
  reg("SetPinOrder", [this](const base::Json& a) -> base::Result<base::Json> {
    // The order of the ids is the content here, and argIDs keeps it. An omitted argument becomes
    // an empty order.
    VELMORA_ASSIGN_OR_RETURN(auto rooms, argIDs(a, 0));
    return Done(SetPinOrder(rooms));
  });
  reg("MuteFor", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    // Read as a signed number with no range check in this handler, so MuteFor has to deal with
    // zero or negative minutes.
    VELMORA_ASSIGN_OR_RETURN(int64_t minutes, ArgInt(a, 1));
    return Done(MuteFor(room, minutes));
  });

  reg("SearchMessages", [this](const base::Json& a) -> base::Result<base::Json> {
    // An omitted request becomes a null JSON value, and ParseSearchRequest decides what that
    // means. Its error ends the call before any search starts.
    VELMORA_ASSIGN_OR_RETURN(base::Json j, optional<base::Json>(a, 0, base::Json(), Arg));
    VELMORA_ASSIGN_OR_RETURN(SearchRequest q, ParseSearchRequest(j));
    VELMORA_ASSIGN_OR_RETURN(SearchResults r, SearchMessages(q));
    return base::Json(r.ToJson());
  });
  reg("SearchIndex", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(auto p, SearchIndex());
    return base::Json(IndexProgressJson(p));
  });
  reg("ClearHistory", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(uint64_t room, ArgUint(a, 0));
    return Done(ClearHistory(room));
  });

  reg("ChangePassphrase", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string oldPass, ArgString(a, 0));
    VELMORA_ASSIGN_OR_RETURN(std::string newPass, ArgString(a, 1));
    // Old first, new second: both are strings, so a swap would compile and only fail when the
    // passphrase is checked.
    return Done(ChangePassphrase(oldPass, newPass));
  });
  reg("ClearLocalData", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string pass, ArgString(a, 0));
    // Returns only after the account has locked, its closing tasks have ended and the files are
    // erased, so the page may wait a while. A wrong passphrase is reported before anything is
    // stopped or removed.
    return Done(ClearLocalData(pass));
  });

  reg("SetPushEndpoint", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string url, ArgString(a, 0));
    return Done(SetPushEndpoint(url));
  });
  reg("PushEndpoint", [this](const base::Json&) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(std::string url, PushEndpoint());
    return base::Json(url);
  });
  reg("BackgroundCalls", [this](const base::Json&) -> base::Result<base::Json> { return base::Json(BackgroundCalls()); });
  reg("SetPingInterval", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(int64_t seconds, ArgInt(a, 0));
    return Done(SetPingInterval(seconds));
  });
  reg("Ping", [this](const base::Json&) -> base::Result<base::Json> { return Done(Ping()); });
  // For methods that return nothing. The null answer says only that the call was made; a change of
  // connection reaches the page later as a "status" event.
  auto plain = [&](const std::string& name, void (App::*fn)()) {
    reg(name, [this, fn](const base::Json&) -> base::Result<base::Json> {
      (this->*fn)();
      return base::Json();
    });
  };
  plain("Reconnect", &App::Reconnect);
  plain("Suspend", &App::Suspend);
  plain("Resume", &App::Resume);
  reg("SyncOnce", [this](const base::Json& a) -> base::Result<base::Json> {
    VELMORA_ASSIGN_OR_RETURN(int64_t ms, optional<int64_t>(a, 0, 0, ArgInt));
    // SyncOnce returns a pair and not a Result, so the macro doesn't fit and the status is checked
    // by hand. On failure `r` is dropped and the page sees only the error.
    auto [r, st] = SyncOnce(ms);
    if (!st.ok()) return st.error();
    return base::Json(r.ToJson());
  });
}

}  // namespace velmora::desktop
