// Support channels on the application side: what the owner calls from the page, the choice of a
// room for a new channel with its warnings, and the support information of room views, refreshed
// after each connect and each change.
#include <algorithm>

#include "base/format.h"
#include "desktop/app.h"
#include "desktop/explain.h"
#include "desktop/service_errors.h"
#include "store/search_text.h"
#include "transcribe/text.h"

namespace velmora::desktop {
namespace {

// Turns page calls into JSON admin requests to the support service and its replies into page
// records. Channel changes first pass supportOwner, which checks connection, role and service in
// that order, then supportAdmin, which folds several kinds of failure into one error result. A
// successful change schedules afterSupport, whose background pass asks for the status again and
// emits records for channel rooms whose support data differ. The calls for the room choice and its
// warnings work from the client's rooms and do not check the role.
const base::Error ErrNoRoom = base::Error::New("комната не найдена");
const base::Error ErrNotOwner = base::Error::New("каналы обращений ведёт только владелец сервера");
const base::Error ErrNoService = base::Error::New(
    "на этом сервере нет службы «Обращения»: сервер не обновлён или служба не включена (setup-support.bat)");
const base::Error ErrKind = base::Error::New("вид канала: организация или сайт");
const base::Error ErrNoChoice = base::Error::New("выберите комнату или назовите новую");
const base::Error ErrAlreadyChannel = base::Error::New("эта комната уже канал обращений");
const base::Error ErrPeopleOnly =
    base::Error::New("комната только для людей, а служба «Обращения» — агент: выберите другую");
const base::Error ErrClosed = base::Error::New("комната закрыта для переписки");
const base::Error ErrNoChannel = base::Error::New("служба «Обращения» не вернула канал");
const base::Error ErrGone = base::Error::New("канала уже нет");
const base::Error ErrNoID = base::Error::New("канал не указан");
// Compared with runeCount, not with bytes: 80 Cyrillic letters pass although they take 160 bytes
// in UTF-8.
constexpr size_t kMaxRoomName = 80;
// Tested before each poll, so a slow list request can carry the wait past three seconds. With
// instant replies it leaves room for about 15 polls of 200 ms.
constexpr auto kBoundWait = std::chrono::seconds(3);
constexpr auto kBoundPoll = std::chrono::milliseconds(200);

// The link is built from a reference to this client, so the two travel together. Members are
// destroyed in reverse order: the link goes first, the client reference after it.
struct ownerLink {
  std::shared_ptr<client::Client> c;
  std::unique_ptr<supportLink> link;
};

uint64_t roleOf(client::Client& c) {
  std::lock_guard l(c.mu);
  return c.State().Role;
}

std::string serverOf(client::Client& c) {
  // The returned string is built before the guard is released, so the caller gets its own copy and
  // needs no lock to read it.
  std::lock_guard l(c.mu);
  return c.State().Server;
}

std::string loginOf(client::Client& c) {
  std::lock_guard l(c.mu);
  return c.State().Username;
}

// The desktop translation of one support admin request.
base::Result<support::AdminReply> supportAdmin(supportLink& link, const std::string& op, const std::string& id,
                                               uint64_t room, const std::optional<support::Patch>& patch,
                                               uint64_t outer) {
  std::string req = base::DumpJson(support::AdminRequest{.Op = op, .ID = id, .Room = room, .Channel = patch}.ToJson());
  auto body = link.Admin(req, outer);
  // A failed request is explained with the service texts, while a body that is not JSON or not an
  // AdminReply gets the single "unclear" text.
  if (!body.ok()) return explainService(body.error(), supportTexts());
  auto j = base::ParseJson(*body);
  if (!j.ok()) return base::Error::New(supportTexts().unclear);
  auto reply = support::AdminReply::FromJson(*j);
  if (!reply.ok()) return base::Error::New(supportTexts().unclear);
  // A refusal arrives as a well-formed reply with Error set. Without this check callers would take
  // it for success; with it, an ok result means an empty Error, though Channel may still be
  // absent.
  if (!reply->Error.empty()) return base::Error::New(explainSupport(reply->Error));
  return reply;
}

// The function keeps a reference to the client, so it must not outlive it. Callers here pass it on
// as a temporary while they hold the client's shared_ptr. An unknown room gives no name.
std::function<std::optional<std::string>(uint64_t)> roomNames(client::Client& c) {
  return [&c](uint64_t id) -> std::optional<std::string> {
    if (auto r = c.Room(id)) return r->Name;
    return std::nullopt;
  };
}

std::optional<support::ChannelView> listed(const support::AdminReply& reply, const std::string& id) {
  for (const auto& v : reply.Channels) {
    if (v.ID == id) return v;
  }
  return std::nullopt;
}

// The online client of the server's owner, with the service there.
base::Result<ownerLink> supportOwner(App& app) {
  VELMORA_ASSIGN_OR_RETURN(auto c, app.onlineClient());
  if (roleOf(*c) != proto::RoleOwner) return ErrNotOwner;
  std::unique_ptr<supportLink> link = app.supportOf(*c);
  if (!link->Has()) return ErrNoService;
  return ownerLink{std::move(c), std::move(link)};
}

// One operation on one channel; the channel as it stands after it.
base::Result<SupportChannel> supportOp(App& app, const std::string& op, const std::string& id,
                                       const std::optional<support::Patch>& patch) {
  // Trimmed before connecting, so a blank id is reported as such even when offline. The trimmed
  // form is also what listed() compares exactly below.
  std::string trimmed = transcribe::trimSpace(id);
  if (trimmed.empty()) return ErrNoID;
  VELMORA_ASSIGN_OR_RETURN(ownerLink o, supportOwner(app));
  VELMORA_ASSIGN_OR_RETURN(auto reply, supportAdmin(*o.link, op, trimmed, 0, patch, 0));
  // Scheduled before the reply is examined: the operation has gone through even if the reply turns
  // out to carry no channel.
  app.afterSupport(o.c);
  if (reply.Channel) return supportChannel(*reply.Channel, serverOf(*o.c), roomNames(*o.c));
  if (auto v = listed(reply, trimmed)) return supportChannel(*v, serverOf(*o.c), roomNames(*o.c));
  return ErrNoChannel;
}

}  // namespace

std::unique_ptr<supportLink> App::supportOf(client::Client& c) { return std::make_unique<clientSupport>(c, supportSeen_); }

std::optional<RoomSupport> App::roomSupport(client::Client& c, const proto::Room& room) {
  if (room.Channel.empty()) return std::nullopt;
  RoomSupport s;
  // A channel room the link knows nothing about still yields a RoomSupport with default fields, so
  // callers can tell it from an ordinary room, which yields nullopt.
  if (auto known = supportOf(c)->Room(room.ID)) {
    s.Name = known->Name;
    s.Feed = known->Shared ? "shared" : "private";
    s.Paused = known->Paused;
  }
  return s;
}

// Compares support data before and after a fresh status, and emits only the room views that this
// affects. It must take the old login and the old room records before Forget, or there is nothing
// left to compare with.
void App::learnSupport(client::Client& c) {
  std::unique_ptr<supportLink> link = supportOf(c);
  if (!link->Has()) return;
  std::string before = link->Login();
  std::vector<proto::Room> rooms = cachedRooms(c);
  std::map<uint64_t, std::optional<proto::SupportRoom>> known;
  for (const auto& r : rooms) known[r.ID] = link->Room(r.ID);
  link->Forget();
  // A failed status ends the pass without records, so the page keeps the views it already has.
  if (!link->Status().ok()) return;
  bool loginChanged = link->Login() != before;
  for (const auto& r : rooms) {
    if (r.Channel.empty()) continue;
    // A new service login refreshes each channel room; otherwise only rooms whose own record
    // changed. Pausing one of three channels thus emits one record, if the other two records stay
    // equal.
    if (loginChanged || link->Room(r.ID) != known[r.ID]) emitRecord("room", roomView(c, r));
  }
}

void App::afterSupport(const std::shared_ptr<client::Client>& c) {
  // The task holds its own shared_ptr, so the client lives until the pass is over. The App is
  // captured as a bare pointer and must outlive the task.
  background([this, c] { learnSupport(*c); });
}

base::Result<desktop::ServerSupport> App::GetServerSupport() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  desktop::ServerSupport out;
  std::unique_ptr<supportLink> link = supportOf(*c);
  // No service is not an error here: the default result goes back. A failed status below, by
  // contrast, fails the whole call.
  if (!link->Has()) return out;
  link->Forget();
  auto st = link->Status();
  if (!st.ok()) return explain(st.error());
  out.Available = st->Available;
  out.Login = st->Login;
  out.CanAdmin = roleOf(*c) == proto::RoleOwner;
  if (!out.Available || !out.CanAdmin) return out;
  out.Defaults = {{"org", supportDefaults("org")}, {"site", supportDefaults("site")}};
  out.FileTypes = support::FileTypeNames();
  auto reply = supportAdmin(*link, "list", "", 0, std::nullopt, 0);
  // A failed listing goes into out.Error, so the page still receives the availability, login,
  // defaults and file types gathered above.
  if (!reply.ok()) {
    out.Error = reply.error().Text();
  } else {
    out.Channels = supportChannels(reply->Channels, serverOf(*c), roomNames(*c));
  }
  return out;
}

base::Result<std::vector<SupportRoomChoice>> App::SupportRooms() {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  std::unique_ptr<supportLink> link = supportOf(*c);
  std::string me = loginOf(*c);
  std::vector<SupportRoomChoice> out;
  for (const proto::Room& r : cachedRooms(*c)) {
    SupportRoomChoice ch{.ID = r.ID, .Name = r.Name};
    for (const auto& m : r.Members) {
      if (m.Role == proto::RoleAgent) {
        ch.Agents.push_back(m.Username);
      } else if (m.Username != me) {
        // The user's own login is left out, so an empty Others means no people besides the user,
        // whatever agents are there.
        ch.Others.push_back(m.Username);
      }
    }
    // The reasons are tried in the same order as the checks in CreateSupportChannel, so a room
    // with several obstacles shows the one that creation would report.
    if (!r.Channel.empty()) {
      auto known = link->Room(r.ID);
      ch.Why = known && !known->Name.empty() ? "уже канал «" + known->Name + "»" : "уже канал обращений";
    } else if (r.NoAgents) {
      ch.Why = "комната только для людей, а служба «Обращения» — агент";
    } else if (r.Archived) {
      ch.Why = "комната закрыта для переписки";
    } else {
      ch.Usable = true;
    }
    out.push_back(std::move(ch));
  }
  // Usable rooms come first, then rooms without other people, then names without regard to case. A
  // usable "Zeta" with nobody else stands before a usable "Alpha" with one more person. The stable
  // sort keeps the cached order for equal names.
  std::stable_sort(out.begin(), out.end(), [](const SupportRoomChoice& a, const SupportRoomChoice& b) {
    if (a.Usable != b.Usable) return a.Usable;
    if (a.Others.empty() != b.Others.empty()) return a.Others.empty();
    return store::lowerText(a.Name) < store::lowerText(b.Name);
  });
  return out;
}

base::Result<std::string> App::SupportWarning(uint64_t room, const std::string& feed) {
  VELMORA_ASSIGN_OR_RETURN(auto c, onlineClient());
  auto r = c->Room(room);
  if (!r) return ErrNoRoom;
  std::string me = loginOf(*c);
  std::vector<std::string> others, agents;
  for (const auto& m : r->Members) {
    if (m.Role == proto::RoleAgent) {
      agents.push_back("@" + m.Username);
    } else if (m.Username != me) {
      others.push_back("@" + m.Username);
    }
  }
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
  };
  std::string text;
  if (!others.empty()) {
    text = base::Sprintf("В комнате «%s» есть и другие люди: %s. ", r->Name, join(others));
    // Any feed other than "private" gets the shared wording. An empty result of the whole method
    // means there is nothing to warn about.
    text += feed == "private"
                ? "Они увидят всё, что пишут со страницы канала, а их ответы с «Ответить» или #меткой уйдут человеку на "
                  "страницу."
                : "Всё, что люди пишут в этой комнате, увидят на странице канала все, у кого есть ссылка.";
    text += " Для обращений лучше отдельная комната.";
  }
  if (!agents.empty()) {
    if (!text.empty()) text += " ";
    text += base::Sprintf("Агенты в комнате (%s) будут читать обращения.", join(agents));
  }
  return text;
}

base::Result<SupportChannel> App::CreateSupportChannel(const SupportSettings& settings, uint64_t room,
                                                       const std::string& newRoom) {
  if (settings.Kind != "org" && settings.Kind != "site") return ErrKind;
  VELMORA_ASSIGN_OR_RETURN(SupportSettings s, cleanSupport(settings));
  std::string name = transcribe::trimSpace(newRoom);
  // A non-zero room wins over a name given with it; the name creates a room only when room is 0.
  if (room == 0 && name.empty()) return ErrNoChoice;
  if (store::runeCount(name) > kMaxRoomName) return base::Errorf("название комнаты: до %d знаков", kMaxRoomName);
  VELMORA_ASSIGN_OR_RETURN(ownerLink o, supportOwner(*this));
  const std::shared_ptr<client::Client>& c = o.c;
  supportLink* link = o.link.get();
  bool created = false;
  if (room != 0) {
    // The room is checked again because it may have changed since the page received its choices.
    auto r = c->Room(room);
    if (!r) return ErrNoRoom;
    if (!r->Channel.empty()) return ErrAlreadyChannel;
    if (r->NoAgents) return ErrPeopleOnly;
    if (r->Archived) return ErrClosed;
  } else {
    auto r = c->CreateRoom(name, false, {});
    if (!r.ok()) return explain(r.error());
    // Emitted before the service is asked, so the page knows the room even if adding the channel
    // then fails.
    emitRecord("room", roomView(*c, *r));
    room = r->ID;
    created = true;
  }
  auto reply = supportAdmin(*link, "add", "", room, supportPatch(s, true), room);
  if (!reply.ok()) {
    if (created) {
      // The new room is not rolled back, so the error names it and tells the user it can be chosen
      // next time or deleted.
      return base::Errorf("%v. Комната «%s» создана, её можно выбрать в следующий раз или удалить", reply.error(), name);
    }
    return reply.error();
  }
  afterSupport(c);
  if (!reply->Channel) return ErrNoChannel;
  SupportChannel out = supportChannel(*reply->Channel, serverOf(*c), roomNames(*c));
  if (out.Bound) return out;
  // The service joins the room on its own time; the page waits for it a little.
  base::TimePoint start = clock_.Now();
  // The channel already exists here, so a failed poll, an interrupted sleep or the time limit ends
  // the wait without an error, and the still unbound channel is returned.
  while (clock_.Now() - start < kBoundWait) {
    if (!clock_.Sleep(base::Context::Background(), kBoundPoll)) break;
    auto list = supportAdmin(*link, "list", "", 0, std::nullopt, 0);
    if (!list.ok()) break;
    if (auto v = listed(*list, out.ID); v && v->Bound) return supportChannel(*v, serverOf(*c), roomNames(*c));
  }
  return out;
}

base::Result<SupportChannel> App::SaveSupportChannel(const std::string& id, const SupportSettings& settings) {
  VELMORA_ASSIGN_OR_RETURN(SupportSettings s, cleanSupport(settings));
  return supportOp(*this, "set", id, supportPatch(s, false));
}

// The empty braces make an empty optional, so no patch goes with the request.
base::Result<SupportChannel> App::NewSupportLink(const std::string& id) { return supportOp(*this, "rotate", id, {}); }

base::Result<SupportChannel> App::PauseSupportChannel(const std::string& id, bool pause) {
  return supportOp(*this, pause ? "pause" : "resume", id, {});
}

base::Status App::DeleteSupportChannel(const std::string& id) {
  VELMORA_ASSIGN_OR_RETURN(ownerLink o, supportOwner(*this));
  // The list is needed because the remove request also carries the channel's room, and the caller
  // knows only the id.
  VELMORA_ASSIGN_OR_RETURN(auto list, supportAdmin(*o.link, "list", "", 0, std::nullopt, 0));
  auto v = listed(list, id);
  if (!v) return ErrGone;
  VELMORA_TRY(supportAdmin(*o.link, "remove", v->ID, v->Room, std::nullopt, v->Room).status());
  afterSupport(o.c);
  return base::Status::Ok();
}

}  // namespace velmora::desktop
