// `Client`: the session of one opened account with its server — the account record and store, the
// device identity, the cached rooms, the current link with its route, and the request path every
// client-side feature uses. Lock order: mu, then lmu (or the store's lock); a link's own locks
// are leaves. Nothing waits for a server reply while holding mu or on the reader thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/tls_settings.h"
#include "base/version.h"
#include "client/events.h"
#include "store/content.h"
#include "client/call_signal.h"
#include "client/chain_limits.h"
#include "client/cloud_agents.h"
#include "client/changes.h"
#include "client/executor.h"
#include "client/family.h"
#include "client/file_links.h"
#include "store/family_note.h"
#include "client/link.h"
#include "client/outbox.h"
#include "client/sealed.h"
#include "store/repo.h"
#include "client/signal.h"
#include "store/state.h"
#include "store/state_repo.h"
#include "client/upload.h"
#include "agentadmin/records.h"
#include "e2e/identity.h"
#include "proto/admin.h"
#include "proto/codec.h"
#include "proto/delivery.h"
#include "proto/frame.h"
#include "proto/service.h"
#include "proto/session.h"
#include "transcribe/config.h"

namespace velmora::update {
class Source;
}

namespace velmora::store {
class Account;
}

namespace velmora::client {

inline const base::Error ErrNotConnected = base::Error::New("client: not connected");
inline const base::Error ErrTimedOut = base::Error::New("client: request timed out");
inline const base::Error ErrOwnerErased = base::Error::New("client: the owner erased this server; local data was wiped");
inline const base::Error ErrNoBackground = base::Error::New("client: the server does not support background delivery");
inline const base::Error ErrReplyMismatch = base::Error::New("client: the reply does not match the request");
inline const base::Error ErrNoBot = base::Error::New("client: the server has no bot");
inline const base::Error ErrNoSupport = base::Error::New("client: the server has no support service");
inline const base::Error errConnectionClosed = base::Error::New("client: connection closed");
inline const base::Error errBadChallenge = base::Error::New("client: bad challenge");

// Values held for the whole program; the shell sets them before the first connection.
inline std::string ClientName = "velmora";
inline const std::string Version = std::string("v") + base::kProgramVersion;
inline std::atomic<bool> ReceivesLinks{false};
// The same flag under the name the application layer uses.
inline std::atomic<bool>& ReceivesFileLinks = ReceivesLinks;
inline std::atomic<bool> IsPhone{false};

// The route a link was made on: an edge relay's name ("" for the direct route) and the address dialled.
struct route {
  std::string edge;
  std::string addr;
};

// The time limits of the session, settable so that tests need not wait for real seconds.
struct Timeouts {
  std::chrono::milliseconds Request{std::chrono::seconds(30)};
  std::chrono::milliseconds Dial{std::chrono::seconds(15)};
  std::chrono::milliseconds Push211{std::chrono::seconds(60)};
};

class Client {
 public:
  // A client over the account record with a state-file store built on the same record.
  static base::Result<std::unique_ptr<Client>> New(store::State st, store::SaveFunc save);
  // A client over a record and the store that belongs to it (the account layer's constructor).
  static base::Result<std::unique_ptr<Client>> NewWithRepo(std::shared_ptr<store::State> st, store::SaveFunc save,
                                                           std::shared_ptr<store::Repo> repo);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The shared record and store, without a copy and without a lock.
  store::State& State() const { return *st_; }
  store::Repo& Repo() const { return *repo_; }

  // Connects through the routes, logs in and starts the link's background work.
  base::Status Connect();
  // Closes the current link, if any; its reader then posts the "disconnected" event.
  void Close();
  // Blocks until every reader thread that was started has ended.
  void Wait();
  // Closed when the current link closes; already closed without a link.
  Signal Done();
  // The server's version text (empty without feature 0x10) and whether a link is open.
  std::pair<std::string, bool> ServerVersion();

  // Rooms of this user from the server; the cache is replaced.
  base::Result<std::vector<proto::Room>> Rooms();
  base::Result<proto::Room> CreateRoom(const std::string& name, bool noAgents, const std::vector<std::string>& members);
  base::Result<proto::Room> AddMember(uint64_t room, const std::string& login);
  base::Result<proto::Room> RemoveMember(uint64_t room, const std::string& login);
  // Copies of every cached room, in no particular order; the shared description of one, or null.
  std::vector<proto::Room> CachedRooms();
  std::shared_ptr<const proto::Room> Room(uint64_t room);
  // The room's visible history, oldest first, without lines past the room's retention.
  std::vector<store::Line> History(uint64_t room);
  base::Status SendText(uint64_t room, const std::string& text);
  base::Status SendReply(uint64_t room, const std::string& text, uint64_t replyTo);
  // The number to compare for a device's recorded key.
  base::Result<std::string> SafetyNumber(uint64_t device);
  base::Result<proto::Invite> CreateInvite(uint64_t role, std::chrono::nanoseconds ttl);
  base::Result<proto::Stats> Stats();
  // Called on the reader thread, under mu, for an incoming attachment that carries a thumbnail.
  void SetAttachmentHook(std::function<void(uint64_t room, uint64_t message, const store::Attachment& a)> hook);

  // Device trust: the devices waiting for the user's decision, the number of a changed key,
  // trusting one device after the numbers were compared, and trusting every new device from now on.
  std::vector<uint64_t> NewDevices();
  base::Result<std::string> NewSafetyNumber(uint64_t device);
  base::Status AcceptDeviceKey(uint64_t device);
  void TrustNewDevices();

  bool PushSupported();
  base::Status SetPush(const std::string& url);
  base::Status SetPingEvery(std::chrono::nanoseconds interval);
  base::Status Ping();
  base::Status Sync();
  // Posts a barrier event and returns its Done signal, or nullopt when `cancel` closed first.
  std::optional<Signal> Barrier(const Signal& cancel);

  // Test seam: the session's time limits. Set before connecting.
  void SetTimeouts(const Timeouts& t);
  // Test seam: the clock of message times, retention and confirmations. Set before connecting.
  void SetClock(base::Clock& c) { clock_.store(&c); }

  // ---- the outbox (outbox.cpp, deliver.cpp, room_keys.cpp, flush.cpp, cancel.cpp) ----

  // Puts a new own message into the room's outbox and returns its pending line; no network.
  // clearDraft: the message is the room's draft being sent, which goes in the same step; every
  // other message (forwards, share-in, ...) leaves the draft the user may still be typing alone.
  base::Result<store::Line> Queue(uint64_t room, const store::Content& c, const std::string& key, bool clearDraft = false);
  std::optional<store::OutboxRecord> PendingRecord(uint64_t room, const std::string& key);
  // Room 0: every room's records.
  std::vector<store::OutboxRecord> PendingRecords(uint64_t room);
  std::vector<store::Line> Pending(uint64_t room);
  std::optional<store::Line> PendingLine(uint64_t room, const std::string& key);
  // The first queued record of the room whose attachment is the server file `fileID`.
  std::optional<store::OutboxRecord> PendingFile(uint64_t room, uint64_t fileID);
  // Whether the server de-duplicates by client id, and for how long a resend of the same body is safe.
  std::pair<bool, std::chrono::milliseconds> SendOnce();
  // True when sending the record again cannot store it twice.
  bool SafeRetry(const store::OutboxRecord& r);
  // Sends the record, earlier records of the room first; the line as it now stands and the error.
  std::pair<store::Line, base::Error> DeliverInOrder(uint64_t room, const std::string& key, const OutboxHook& onChange);
  // The same with the room's send lock (`lockSend`) already held: taken before `Queue`, it keeps
  // the flush after a connect from sending the new message before its own delivery does.
  std::pair<store::Line, base::Error> DeliverInOrder(uint64_t room, const std::string& key, const OutboxHook& onChange,
                                                      std::unique_lock<std::mutex> sendLock);
  std::pair<store::Line, base::Error> Deliver(uint64_t room, const std::string& key);
  // After a connect: asks the server about earlier sends, then sends what is safe to send again.
  base::Status Flush(const OutboxHook& onChange);
  // Test seam: no flush runs while the returned lock is held (one already running is waited for).
  std::unique_lock<std::mutex> HoldFlushes() { return std::unique_lock(ob_.flushMu); }
  std::tuple<store::Line, CancelResult, base::Error> Cancel(uint64_t room, const std::string& key);
  // Removes a record without asking the server; false when it is in flight, absent or not removed.
  bool Discard(uint64_t room, const std::string& key);

  // ---- message changes (changes.cpp, change_rules.cpp) ----

  MutationsState Mutations(uint64_t room);
  // The reactions that may be sent in the room and the members whose devices hold the others back.
  std::pair<std::vector<std::string>, std::vector<std::string>> RoomReactions(uint64_t room);
  bool CanAdmin(uint64_t room);
  // Whether the own user may make a change of `kind` to the line now; no error when allowed.
  base::Status Allowed(uint64_t room, const store::Line& line, const std::string& kind);
  base::Result<store::Line> Edit(uint64_t room, uint64_t id, const std::string& text);
  base::Result<store::Line> DeleteForAll(uint64_t room, uint64_t id);
  base::Result<store::Line> React(uint64_t room, uint64_t id, const std::string& emoji, bool on);
  base::Result<store::Line> Pin(uint64_t room, uint64_t id, bool on);
  // Hides lines on this device only; works offline.
  base::Status Hide(uint64_t room, const std::vector<uint64_t>& ids);
  // Sends one change at once (no outbox) and returns the target line as stored after it.
  base::Result<store::Line> mutate(uint64_t room, const store::MutationBody& b);

  // ---- read receipts (receipts.cpp) ----

  void SendReceipts();
  std::vector<store::Receipt> Receipts(uint64_t room);

  // ---- history access (history.cpp): reads never fail, they warn and return what they have ----

  std::pair<store::Line, bool> Line(uint64_t room, uint64_t id);
  std::pair<store::Line, bool> LastLine(uint64_t room);
  std::vector<store::Line> Page(uint64_t room, int64_t n);
  std::vector<store::Line> Older(uint64_t room, uint64_t before, int64_t n);
  std::vector<store::Line> Newer(uint64_t room, uint64_t after, int64_t n);
  std::vector<store::Line> Around(uint64_t room, uint64_t id, int64_t before, int64_t after);
  std::vector<store::Line> Search(uint64_t room, const std::string& text, int64_t n);
  std::vector<store::Line> read(uint64_t room,
                                 const std::function<base::Result<std::vector<store::Line>>(store::Repo&)>& fetch);
  std::vector<store::Line> Pins(uint64_t room);
  store::FindResult Find(const store::SearchQuery& q);
  store::IndexProgress IndexProgress();
  uint64_t ReadCursor(uint64_t room);
  bool MarkRead(uint64_t room, uint64_t upTo);
  struct UnreadCount {
    int64_t unread = 0;
    int64_t mentions = 0;
    uint64_t first = 0;
  };
  UnreadCount Unread(uint64_t room, const std::function<bool(const std::string&)>& mention);
  uint64_t SeenUpTo(uint64_t room);
  base::Result<std::map<uint64_t, store::Attachment>> RoomFiles(uint64_t room);
  // The room and attachment of the stored line `line` when it carries a file within the room's
  // retention. A store failure is reported as a warning event and counts as not found.
  struct FoundAttachment {
    uint64_t Room = 0;
    store::Attachment File;
    bool Found = false;
  };
  FoundAttachment FindAttachment(uint64_t line);
  base::Status ClearHistory(uint64_t room);
  std::map<uint64_t, std::vector<uint64_t>> ExpireHistory(int64_t nowMs);
  int64_t TrimHistory(int64_t beforeMs);

  // ---- drafts, staged keys, room preferences, alerts, synced settings (drafts.cpp, room_prefs.cpp,
  // synced.cpp) ----

  store::Draft Draft(uint64_t room);
  bool SetDraft(uint64_t room, const store::Draft& d);
  std::map<uint64_t, store::Draft> Drafts();
  void AddStaged(const std::string& id, base::Bytes key);
  // The stored key bytes (read only), and whether there are any.
  // A copy: the stored key may be dropped by another thread as soon as the lock is released.
  std::optional<base::Bytes> StagedKey(const std::string& id);
  bool HasStaged(const std::string& id);
  void DropStaged(const std::string& id);
  std::vector<std::string> StagedIDs();
  store::RoomPrefs RoomPrefs(uint64_t room);
  // `update` runs under the client lock and must not call the client; it gets the rooms' records.
  void UpdateRoomPrefs(const std::function<void(const std::function<store::RoomPrefs&(uint64_t)>&)>& update);
  std::map<uint64_t, store::RoomAlert> RoomAlerts();
  void UpdateRoomAlerts(const std::function<void(const std::function<store::RoomAlert&(uint64_t)>&)>& update);
  store::SyncedSettings SyncedSettings();
  void SetSyncedSettings(const store::SyncedSettings& s);
  store::UIState UIState();
  void SetUIState(const store::UIState& s);

  EventQueue Events;
  // Called after an obeyed remote wipe order; set once before the client is shared.
  std::function<void()> OnWipe;

  // ---- attachments through the server (upload.cpp, download.cpp, forward.cpp) ----

  // Uploads the first `size` bytes of `r` as a file of the room, or finds it already there.
  base::Result<store::Attachment> UploadReader(const base::Context& ctx, uint64_t room, media::ReaderAt& r, uint64_t size,
                                        const std::string& name, const Progress& progress);
  base::Result<store::Attachment> UploadFile(const base::Context& ctx, uint64_t room, const std::string& path,
                                      const std::string& name, const Progress& progress);
  base::Result<proto::FileInfo> FileStat(uint64_t file);
  void MarkUploadSent(uint64_t room, const store::Attachment& a);
  // The photo level of the device settings ("balanced" when none is set); "off" sends files as they are.
  std::string CompressLevel();
  // Uploads the file at `path`, shrunk first when it is a photo the level makes smaller.
  base::Result<store::Attachment> UploadShrunk(const base::Context& ctx, uint64_t room, const std::string& path,
                                               const std::string& name, const Progress& progress,
                                               const std::string& level);
  // Uploads the file and sends it at once as a message of its own, at the device's level or unshrunk.
  base::Result<store::Attachment> SendFile(const base::Context& ctx, uint64_t room, const std::string& path,
                                           const Progress& progress);
  base::Result<store::Attachment> SendOriginal(const base::Context& ctx, uint64_t room, const std::string& path,
                                               const Progress& progress);
  // Downloads into `folder` under a free safe name and returns the final path.
  base::Result<std::string> DownloadFile(const base::Context& ctx, const store::Attachment& a, const std::string& folder,
                                         const Progress& progress);
  // Downloads the sealed chunks as the server holds them into `target`.
  base::Status DownloadEncrypted(const base::Context& ctx, const store::Attachment& a, const std::string& target,
                                 const Progress& progress);
  // The content of a forward of `line` into `toRoom`, its attachment re-shared when the room differs.
  base::Result<store::Content> ForwardContent(const base::Context& ctx, uint64_t fromRoom, const store::Line& line,
                                       uint64_t toRoom, media::ReaderAt* local, const Progress& progress);
  base::Result<store::Attachment> Reshare(const base::Context& ctx, const store::Attachment& a, media::ReaderAt* local,
                                   uint64_t toRoom, const Progress& progress);
  base::Status uploadChunks(const base::Context& ctx, media::ReaderAt& r, const store::Upload& rec, uint64_t first,
                            uint64_t count, const Progress& progress);
  void describe(store::Attachment& a, media::ReaderAt& r, uint64_t size);
  // Fetches chunks [first, n) in order; `write` gets each sealed chunk and its plaintext.
  base::Status downloadChunks(const base::Context& ctx, const store::Attachment& a, uint64_t first, uint64_t n,
                              const Progress& progress,
                              const std::function<base::Status(base::BytesView sealed, base::BytesView plain)>& write);
  void pruneUploadsLocked();
  base::Result<store::Attachment> sendFile(const base::Context& ctx, uint64_t room, const std::string& path,
                                           const std::string& level, const Progress& progress);

  // ---- edge relays and routes (edges.cpp, routes.cpp) ----

  // The edge of the current route; "" for the direct route or before any link.
  std::string Route();
  std::vector<store::Edge> Edges();
  std::string RouteMode();
  // "" (automatic), "direct", or "edge:" and the name of a listed edge; applies from the next connect.
  base::Status SetRoute(const std::string& mode);
  base::Status AddEdge(const std::string& name, const std::string& addr);
  void RemoveEdge(const std::string& name);
  // The invite link's "edge" parameter: name@addr items joined with ",".
  std::string EdgesParam();
  // The home server's update area, reached over the current route (update_source.cpp).
  base::Result<std::shared_ptr<update::Source>> UpdateSource();

  // ---- remote wipe, panic, settings and administration (wipe.cpp, admin.cpp) ----

  // The owner keys to put into an invite made by this device ("" without any).
  std::string OwnerKeysParam();
  base::Status SetPanicPIN(const std::string& oldPIN, const std::string& newPIN);
  base::Status Panic(uint64_t level, const std::string& pin);
  store::LocalSettings LocalSettings();
  void SetLocalSettings(const store::LocalSettings& s);
  // Reads, changes and writes the device settings as one step under the client lock, so writers of
  // different keys never undo each other's change. `edit` must not call back into the client.
  void UpdateLocalSettings(const std::function<void(store::LocalSettings&)>& edit);
  // Re-keys the account's vault with no state save running meanwhile.
  base::Status Rekey(store::Account& account, base::BytesView passphrase);
  // From now on nothing writes the state file (before the local data is deleted).
  void StopSaving();

  base::Result<std::vector<proto::UserInfo>> AdminUsers();
  base::Result<proto::UserInfo> MyDevices();
  base::Result<proto::KeyOwner> KeyOwner(base::BytesView signKey);
  base::Result<proto::Invite> CreateDeviceInvite(std::chrono::nanoseconds lifetime);
  base::Status SetRole(uint64_t user, uint64_t role);
  base::Status SetBlocked(uint64_t user, bool on);
  base::Status RevokeDevice(uint64_t device);
  base::Result<proto::Invite> ResetUser(uint64_t user, std::chrono::nanoseconds lifetime);
  base::Status SetQuota(uint64_t user, uint64_t value);
  base::Result<std::vector<proto::InviteInfo>> Invites();
  base::Status RevokeInvite(uint64_t invite);
  base::Result<std::vector<proto::RoomInfo>> AdminRooms();
  base::Result<proto::Room> UpdateRoom(uint64_t room, bool archived, bool noAgents, uint64_t retentionSecs,
                                       bool transcribe, uint64_t bot, uint64_t botContext);
  base::Status ClearRoom(uint64_t room);
  base::Result<std::map<std::string, uint64_t>> ServerSettings();
  base::Result<std::map<std::string, uint64_t>> SetServerSettings(const std::map<std::string, uint64_t>& values);
  base::Result<std::vector<proto::AuditEntry>> Audit(uint64_t before, uint64_t limit);
  base::Result<proto::MySettings> MySettings();
  base::Result<proto::MySettings> SetMySettings(const proto::MySettings& s);
  // The agents of this user (176, 178, 179); refused without server feature 0x40.
  base::Result<std::vector<proto::AgentInfo>> MyAgents();
  base::Result<proto::AgentInfo> SetAgentRules(uint64_t agent, bool muted, const std::vector<uint64_t>& rooms,
                                               bool shared);
  base::Status DeleteAgent(uint64_t agent);
  // Whether the server keeps per-agent rules (feature 0x40).
  bool AgentRulesSupported();

  // ---- cloud agents through the server's agent gateway (cloud_agents.cpp) ----

  base::Result<CloudLink> ConnectCloudAgent(const base::Context& ctx, const std::string& name, bool readOnly);
  base::Result<CloudLink> NewCloudLink(const base::Context& ctx, const std::string& name, bool readOnly);
  base::Status RevokeCloudLink(const base::Context& ctx, const std::string& name);
  // True when the gateway removed something of this user's; false, no error, when it had nothing.
  base::Result<bool> DeleteCloudAgent(const base::Context& ctx, const std::string& name);
  base::Result<std::vector<agentadmin::Agent>> CloudAgents(const base::Context& ctx);
  // One signed gateway request. A gateway refusal comes back as its `agentadmin::Error` together
  // with the reply, whose sealed bytes the caller may still need.
  std::pair<agentadmin::Reply, base::Error> agentAdminPass(const base::Context& ctx, const std::string& op,
                                                           const std::string& agent, const std::string& invite,
                                                           bool readOnly, base::BytesView pass);
  // The same, asked once more with the opened key when the gateway answers that the agent is locked.
  std::pair<agentadmin::Reply, base::Error> agentAdminUnlocking(const base::Context& ctx, const std::string& op,
                                                                const std::string& agent, bool readOnly = false);
  base::Result<CloudLink> openLink(const std::string& name, const agentadmin::Reply& reply);

  // ---- device-to-device call signals (call_signal.cpp) ----

  // Seals one call signal to one trusted device and sends it as request 80.
  base::Status SendCall(uint64_t device, const CallSignal& s);
  // The one receiver of pushed call signals; a later call replaces it.
  void SetCallHandler(CallHandler h);
  // This device as a call party.
  CallPeer CallSelf();
  // The trusted devices, other than this one, of the room's members that are not agent accounts.
  std::vector<CallPeer> CallTargets(uint64_t room);
  // Request 81.
  base::Result<proto::TurnCreds> TURNCreds();
  bool CallWakeSupported();
  // One push of type 80, on the reader thread.
  void handleCallSignal(base::BytesView payload);
  // ---- family invites, the invited device's proof and health reports (family.cpp,
  // family_proof.cpp, family_health.cpp) ----

  base::Result<FamilyInvite> CreateFamilyInvite(const std::string& login, const std::vector<uint64_t>& rooms,
                                                std::chrono::nanoseconds ttl);
  // Request 24 for a member invite held for `login` that joins `rooms`.
  base::Result<proto::Invite> RequestFamilyInvite(const std::string& login, const std::vector<uint64_t>& rooms,
                                                  std::chrono::nanoseconds ttl);
  base::Result<FamilyInvite> FamilyResetUser(uint64_t user, const std::string& login, std::chrono::nanoseconds ttl);
  base::Status ForgetFamily(const std::string& login);
  // Copies without secrets, newest first.
  std::vector<store::FamilyEntry> FamilyEntries();
  std::optional<store::FamilyJoin> FamilyJoined();
  std::string DeviceTrust(uint64_t device);
  std::string DeviceConfirmation(uint64_t device);
  // The timed changes of the entries: a day without proof, an invite past its expiry.
  void CheckFamily();
  std::string UpdateChannelName();
  base::Status SetUpdateChannel(const std::string& name);
  bool ServerHasFamily();
  bool ServerSharesTimeZones();
  base::Bytes SignKey() const;
  base::Status SendFamilyHealth(const store::FamilyHealth& report);
  // The invited device's proof to the inviting device; one run at a time.
  base::Status sendFamilyProof();
  // ---- file links (file_links.cpp, link_relay.cpp, link_store.cpp) ----

  // The one link-signal handler; a later call replaces it, none clears it.
  void SetLinkHandler(LinkHandler h);
  // Seals the signal to one trusted device and sends it (request 80); ErrDeviceOffline when the
  // device is not trusted or not connected.
  base::Status SendLinkSignal(uint64_t device, store::LinkSignal s);
  // Whether the device belongs to a member of the room (no agent, no support channel) who may get
  // a file from this device.
  bool LinkMember(uint64_t room, uint64_t device);
  // The members (no agents, not the own user) none of whose devices receives file links.
  std::vector<std::string> LinkRoomCaps(uint64_t room);
  base::Status SendFileLink(uint64_t room, const store::FileLink& link);
  // The link-signal branch of an opened push 80 from the trusted `device` of `member`: what to
  // run once mu is released (empty when the signal goes nowhere). Expects mu held.
  std::function<void()> handleLinkSignalLocked(uint64_t device, const proto::Member& member,
                                               const store::Envelope& env);
  bool hasLinkHandlerLocked() const { return static_cast<bool>(linkHandler_); }

  // The relay: its push receiver (own lock), the server's terms, a session's open, frames, close.
  void SetLinkRelay(std::shared_ptr<LinkRelay> r);
  bool HasFileLinks();
  base::Result<proto::LinkInfo> LinkInfo();
  base::Result<proto::LinkInfo> LinkOpen(uint64_t room, uint64_t peer, base::BytesView session);
  base::Result<LinkCall> LinkSend(base::BytesView session, base::BytesView body);
  base::Status LinkClose(base::BytesView session, uint64_t code);
  // Pushes 241, 242 and 244, on the reader thread.
  void handleLinkPush(const proto::Frame& f);

  // The links table of the message database; ErrNoLinkStore for a state-file account.
  base::Result<std::map<std::string, base::Bytes>> LinkLoad(const std::string& kind);
  base::Status LinkSave(const std::string& kind, const std::string& id, base::BytesView v);
  base::Status LinkDelete(const std::string& kind, const std::string& id);
  // ---- transcripts and the server's transcription service (transcripts.cpp, transcribe_service.cpp,
  // sealed.cpp) ----

  // Stores a transcript made on this device (no provider mark).
  base::Result<store::Line> SetTranscript(uint64_t room, uint64_t id, const std::string& text);
  // Cleans and stores a transcript as a message change; kept on this device only where the room
  // cannot carry changes for a reason other than storage.
  base::Result<store::Line> setTranscript(uint64_t room, uint64_t id, const std::string& text, const std::string& via);
  // The service's status, cached for 30 s; an empty one from a server without transcription.
  base::Result<proto::TranscribeStatusReply> TranscribeStatus();
  void ForgetTranscribeStatus();
  bool ServerTranscribes();
  // Orders a server transcript of a voice message; the reply's status.
  base::Result<uint64_t> OrderTranscript(uint64_t room, uint64_t id, bool again);
  base::Result<transcribe::AdminReply> TranscribeAdmin(const transcribe::AdminRequest& req);
  // One pushed result (162); only results of this client's own orders are taken.
  void handleTranscript(const base::Bytes& payload);
  // The shared steps of a sealed service request: `json` stamped, sealed to `key` as device 0 under
  // mu, sent by `send` (which wraps the sealed bytes in the service's request record), the reply
  // (a `Sealed`) opened under mu; `unopenable` is the service's text for a reply that does not open.
  base::Result<sealedReply> sealedRequest(
      base::BytesView key, std::string_view json, const std::string& unopenable,
      const std::function<base::Result<proto::Frame>(const base::Bytes& sealed)>& send);
  // The status fetch every service shares: a status younger than 30 s from the cache, an empty one
  // without the feature bit (cache untouched), else request `type`; the reply is stored with the
  // time, and `stored` runs under the cache's lock. `fetched` tells whether the server was asked.
  template <class Reply>
  base::Result<Reply> serviceStatus(statusCache<Reply>& cache, uint64_t feature, proto::Type type,
                                    const std::function<void(const Reply&)>& stored = {}, bool* fetched = nullptr);

  // ---- the chat bot and the support service (bot_service.cpp, support_service.cpp) ----

  bool ServerHasBot();
  bool ServerHasSupport();
  // The services' status, cached for 30 s; an empty one from a server without the service.
  base::Result<proto::BotStatusReply> BotStatus();
  base::Result<proto::SupportStatusReply> SupportStatus();
  // Drop the cached status; the bot's login stays.
  void ForgetBotStatus();
  void ForgetSupportStatus();
  // The bot account's login from the latest fetched status; "" before the first.
  std::string BotLogin();
  // The sealed admin requests: the request JSON in, the opened reply JSON out.
  base::Result<std::string> BotAdmin(std::string_view request);
  base::Result<std::string> SupportAdmin(std::string_view request, uint64_t room);
  // Takes the bot's login into the account record once and trusts the bot's devices whose key is
  // the one first seen.
  void learnBotAccount(const std::string& login);

  // ---- used by the other parts of the client package ----

  // One request and its reply; a type-1 reply is returned as the server's Error.
  base::Result<proto::Frame> request(proto::Type t, const proto::AnyMarshaler& m);
  base::Result<call> start(proto::Type t, const proto::AnyMarshaler& m);
  base::Result<proto::Frame> finish(const call& c);
  void forget(const call& c);
  // Sends an acknowledgement (request 22) from the executor; its outcome is ignored.
  void ackAsync(const proto::Ack& ack);

  base::Result<base::Bytes> connect();
  base::Result<base::Bytes> connectVia(const std::string& edge, const std::string& addr, bool more);
  std::shared_ptr<link> cur();
  // The current link's feature bits (also after it closed); 0 when never connected.
  uint64_t serverFeatures();
  // The same bits of a link that is open now; 0 offline, so that message changes read "server".
  uint64_t liveFeatures();
  std::chrono::nanoseconds pingInterval();
  base::Status keepalive();

  // Expect mu held.
  void setRoomLocked(const proto::Room& r);
  void persistLocked();
  void warnLocked(const std::string& text, uint64_t device = 0);

  // Rooms, trust and incoming messages; the ...Locked ones expect mu held.
  base::Result<proto::Room> roomRequest(proto::Type t, const proto::AnyMarshaler& m);
  base::Status sendNow(uint64_t room, const store::Content& c);
  // The outbox's steps; the ...Locked ones expect mu held.
  base::Result<std::vector<proto::SendResult>> settle(const std::vector<store::OutboxRecord>& recs, bool cancel);
  std::pair<store::Line, base::Error> accept(const store::OutboxRecord& r, uint64_t id, int64_t time);
  base::Result<takenRecord> take(uint64_t room, const std::string& key);
  void update(const store::OutboxRecord& r);
  void updateLocked(const store::OutboxRecord& r);
  attempted attempt(uint64_t room, const std::string& key, bool flush);
  attempted transmit(store::OutboxRecord r);
  base::Error flushOne(const store::OutboxRecord& r, bool flush, const OutboxHook& onChange);
  base::Status flushRecord(uint64_t room, const std::string& key, const OutboxHook& onChange);
  std::unique_lock<std::mutex> lockSend(uint64_t room);
  base::Status drop(const store::OutboxRecord& r);
  std::string checkLocked(const store::OutboxRecord& r);
  bool freshLocked(uint64_t room, base::BytesView body);
  // Drops the room's sender key when a device that holds it is no longer trusted; true when dropped.
  bool untrustedLocked(uint64_t room);
  base::Result<roomKey> roomKeyLocked(uint64_t room);
  base::Result<sealResult> sealLocked(store::OutboxRecord& r);
  base::Status distribute(uint64_t room, const std::vector<keyDist>& ds);
  bool checkDeviceLocked(const proto::Device& d);
  std::pair<const proto::Device*, const proto::Member*> trustedDeviceLocked(uint64_t device);
  std::pair<const proto::Device*, const proto::Member*> findDeviceLocked(uint64_t device);
  base::Result<proto::Device> changedDeviceLocked(uint64_t device);
  store::Line senderLocked(uint64_t device);
  void handleMessageLocked(const proto::Message& m);
  void failMessageLocked(const proto::Message& m);
  void addLineLocked(uint64_t room, const store::Line& line);
  void handleDirect(const proto::Direct& d);
  bool acceptDistLocked(uint64_t device, const e2e::Distribution& d);
  std::vector<store::Line> liveLocked(uint64_t room, std::vector<store::Line> lines);
  // Held messages that no sender key reached become failed lines (after a login's sync).
  void failWaitingLocked();
  // Starts request 20 on a thread of its own; its outcome is ignored.
  void syncAsync();
  // Hooks of the message-change and family layers.
  void mutationLocked(const proto::Message& m, const store::MutationBody& b, const store::Line& sender);
  void emitChangedLocked(uint64_t room, uint64_t target);
  // The gates of message changes and the rules of own changes (changes.cpp, change_rules.cpp).
  MutationsState mutationsLocked(uint64_t room, uint64_t features);
  std::vector<std::string> reactionsWaitingLocked(uint64_t room);
  bool canAdminLocked(uint64_t room);
  base::Status allowedLocked(uint64_t room, const store::Line& line, const std::string& kind, std::string text);
  // Read receipts (receipts.cpp).
  void queueReceiptLocked(uint64_t room, uint64_t upTo);
  base::Status sendReceipt(uint64_t room, uint64_t upTo);
  bool retryReceipt(const base::Error& err);
  bool receiptDueLocked(uint64_t room, uint64_t upTo);
  void receiptLocked(const proto::Message& m, const store::MutationBody& b, const store::Line& sender);
  void stopReceiptTimer();
  // The lines of a read that are not past the room's retention, with the read's warning.
  std::vector<store::Line> readLocked(uint64_t room, base::Result<std::vector<store::Line>> lines);
  bool familyExpectsLocked(const std::string& login, const proto::Device& d);
  bool familyDirectLocked(const proto::Direct& d);
  // Directs from devices no room shows yet, kept while a family invite is open: the invited
  // device's proof can come before the room that shows it, and is tried again as rooms arrive.
  bool familyInviteOpenLocked() const;
  void holdFamilyLateLocked(const proto::Direct& d);
  void retryFamilyLateLocked();
  void familyNoteLocked(uint64_t device, const store::FamilyNote& note);
  bool acceptFamilyCodeLocked(uint64_t device);
  void expectFamilyLocked(store::FamilyEntry e);
  void familyVerdictLocked(store::FamilyEntry& e, const proto::Device& d, bool ok);
  void familyHealthLocked(const proto::Member& m, uint64_t device, const store::FamilyNote& note);
  void postFamily(const std::string& kind, const std::string& login, uint64_t device = 0,
                  std::vector<std::string> flags = {});
  bool proofDueLocked() const;
  // Seals the note to each device and sends it; goes on after a failure, returns the first one.
  base::Status sendNote(const std::vector<proto::Device>& devices, const store::FamilyNote& note);
  // The trusted devices of `user` (0: the own user) in the cached rooms, each once, never this one.
  std::vector<proto::Device> userDevices(uint64_t user);
  int64_t nowMs() const { return clock_.load()->NowMs(); }

  // The server's wipe order from the last Challenge that carried one; kept until wipe orders
  // are obeyed.
  base::Bytes pendingWipe();

  // Routes, the direct-path probe and its stall memory, the server's edge list (the ...Locked
  // rule does not apply: these take mu themselves).
  std::vector<route> routes(int64_t nowMs);
  base::Status probe();
  void directFroze(int64_t nowMs);
  void directWorks();
  void refreshEdges();
  // True when the order was genuine and the client has been wiped.
  bool obeyWipe(base::BytesView payload);
  // The generic request of the wrappers: sends `req` (the empty record when null) and decodes the
  // reply's payload into `reply` when one is given. (`call` names the request in flight here.)
  base::Status callRecord(proto::Type t, const proto::AnyMarshaler* req, proto::AnyUnmarshaler* reply);

 private:
  Client(std::shared_ptr<store::State> st, store::SaveFunc save, std::shared_ptr<store::Repo> repo, e2e::Identity id);

  base::Result<call> startOn(const std::shared_ptr<link>& l, proto::Type t, const proto::AnyMarshaler& m);
  void installLink(const std::shared_ptr<link>& l, const route& r);
  void reader(std::shared_ptr<link> l);
  void handlePush(const proto::Frame& f);
  void pinger(std::shared_ptr<link> l);
  void kickPinger();
  std::vector<route> routes();
  // Counts a background thread (other than readers) that the destructor waits for.
  void spawn(std::function<void()> body);

  struct counter {
    std::mutex mu;
    std::condition_variable cv;
    int n = 0;
    void add() {
      std::lock_guard lock(mu);
      ++n;
    }
    void done() {
      std::lock_guard lock(mu);
      if (--n == 0) cv.notify_all();
    }
    void waitZero() {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return n == 0; });
    }
  };

 public:
  std::mutex mu;  // the client's lock
 private:
  bool trustNew_ = false;                     // mu
  std::shared_ptr<store::State> st_;         // mu
  std::shared_ptr<store::Repo> repo_;        // own locking
  const e2e::Identity id_;
  std::map<uint64_t, std::shared_ptr<const proto::Room>> rooms_;  // mu
  std::vector<proto::Message> waiting_;       // mu
  // mu: a proof can overtake the room that brings its sender: the inviter's own AddMember reply is
  // applied by the requesting thread, while the reader already hands over the invitee's direct.
  std::vector<proto::Direct> familyLate_;
  // The order in which this run took in receiver chains, for dropping a sender's oldest, and the
  // chains dropped, which a second distribution must not bring back.
  std::map<std::string, uint64_t> chainArrival_;  // mu
  uint64_t chainsTaken_ = 0;                      // mu
  droppedChains droppedChains_;                   // mu
  // Acknowledgements of lines that the state-file store holds only in memory: they go out once
  // the record that holds the lines is saved.
  std::vector<proto::Ack> unsavedAcks_;      // mu
  std::function<void(uint64_t, uint64_t, const store::Attachment&)> onAttachment_;  // mu
  CallHandler callHandler_;  // mu
  std::atomic<base::Clock*> clock_{&base::SystemClock()};
  store::SaveFunc save_;                             // mu
  bool isDB_ = false;                         // the store is the message database

 public:
  std::mutex lmu;  // the link lock
 private:
  std::shared_ptr<link> link_;  // lmu
  route route_;                 // lmu
  base::Bytes wipe_;            // lmu
  counter readers_;
  counter others_;
  std::atomic<int64_t> pingEvery_{0};
  std::atomic<bool> proofBusy_{false};
  std::mutex pingMu_;
  std::condition_variable pingCv_;
  bool pingKick_ = false;  // pingMu_
  std::atomic<int64_t> requestTimeoutMs_{30000};
  std::atomic<int64_t> dialTimeoutMs_{15000};
  std::atomic<int64_t> push211Ms_{60000};
  executor exec_;
  outboxMarks ob_;
  LinkHandler linkHandler_;  // mu
  linkRelayBox relay_;
  // Own read receipts waiting for the batch, room to line id, and the batch timer's cancel (mu).
  std::map<uint64_t, uint64_t> receipts_;
  base::CancelFunc receiptTimer_;
  statusCache<proto::TranscribeStatusReply> tr_;
  struct botCache : statusCache<proto::BotStatusReply> {
    std::string login;  // mu
  };
  botCache bot_;
  statusCache<proto::SupportStatusReply> support_;
  // Transcripts this client ordered and has not had a result for: (room, message).
  std::mutex ordersMu_;
  std::set<std::pair<uint64_t, uint64_t>> orders_;  // ordersMu_
};

// Equal ignoring ASCII letter case (logins).
bool equalFold(std::string_view a, std::string_view b);

// The nonce check of a sealed service reply: ErrReplyMismatch when it echoes another nonce.
base::Status checkNonce(base::BytesView reply, std::string_view nonce);

// Registers a new device by invitation and returns the new account record; nothing reaches the disk.
base::Result<store::State> RegisterVia(const std::string& server, const std::string& pin, bool insecure,
                                        const std::string& invite, const std::string& username,
                                        const std::string& deviceName, const std::vector<base::Bytes>& ownerKeys,
                                        const std::vector<store::Edge>& edges);

}  // namespace velmora::client
