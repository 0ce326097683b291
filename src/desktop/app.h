// The App: the one application object the page calls. It joins a server by invite, opens and locks
// the account, keeps the open account connected and turns the client's events into page events, and
// builds the room and line views. At most one account is open at a time; every task of the open
// account ends when the account's context is cancelled by `Lock`.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "store/account.h"
#include "client/client.h"
#include "client/events.h"
#include "media/reader.h"
#include "desktop/admin.h"
#include "desktop/agents.h"
#include "desktop/app_port.h"
#include "desktop/background.h"
#include "desktop/bot.h"
#include "desktop/bindings.h"
#include "desktop/emitter.h"
#include "desktop/family.h"
#include "desktop/history_reads.h"
#include "desktop/line_views.h"
#include "desktop/link.h"
#include "desktop/link_preview.h"
#include "desktop/link_platform.h"
#include "desktop/links.h"
#include "desktop/media_cache.h"
#include "desktop/media_housekeeping.h"
#include "desktop/media_settings.h"
#include "desktop/members.h"
#include "desktop/quiet.h"
#include "desktop/settings.h"
#include "desktop/support.h"
#include "desktop/support_count.h"
#include "desktop/support_report.h"
#include "desktop/thumb_queue.h"
#include "desktop/time_zones.h"
#include "desktop/transfers.h"
#include "desktop/voice.h"
#include "media/reader.h"
#include "desktop/message_actions.h"
#include "desktop/message_search.h"
#include "desktop/notice.h"
#include "desktop/room_prefs.h"
#include "desktop/room_views.h"
#include "desktop/web.h"
#include "native/secret_keeper.h"

namespace velmora::desktop {

inline const base::Error ErrOffline = base::Error::New("нет связи с сервером, попробуйте через минуту");
inline const base::Error ErrAlreadyOpen = base::Error::New("аккаунт уже открыт");
// What a part that this program does not have yet answers.
inline const base::Error errNotSupported = base::Error::New("desktop: not supported yet");
inline const base::Error ErrWrongPassphraseText = base::Error::New("неверный пароль");

// A feature object that joins every opened account (the calls module is one).
class Module {
 public:
  virtual ~Module() = default;
  virtual void Attach(std::shared_ptr<client::Client> c, Emitter emit) = 0;
  virtual void Detach() = 0;
  virtual std::string Name() = 0;
};

// What a module tells when it can hold a call (the calls module): whether one is in progress.
class CallPresence {
 public:
  virtual ~CallPresence() = default;
  virtual bool inCall() = 0;
};

// The search-index gate handed to the account opening; none means always open.
class IndexGate {
 public:
  virtual ~IndexGate() = default;
};

// Sees the uploaded attachment before its message is queued and may change it (voice messages).
using AttachmentHook = std::function<void(store::Attachment&)>;

struct AppOptions {
  std::string StatePath;
  Emitter Emit;
  std::vector<std::shared_ptr<Module>> Modules;
  std::function<void(const Notice&)> Notify;
  std::function<base::Result<std::string>(const std::string& title)> Pick;
  std::function<void(const std::string& name)> Theme;
  int AutoLock = 0;
  bool Sound = false;
  std::string Downloads;
  std::shared_ptr<IndexGate> Gate;
  bool DeviceKey = false;
  bool Summarize = false;
  std::function<base::Result<std::string>(const std::string& title)> PickDir;
  std::function<void(bool on)> KeepAwake;
  // The computer's files and networks for file links; none means this system's own.
  std::shared_ptr<desktop::LinkPlatform> LinkPlatform;
  // Test builds: which addresses count as a home network for direct transfers (private IPv4 when none).
  xfer::addrRule LinkUsable;

  // Seams for tests: the keeper of remembered passphrases (the user's keyring when none), the clock
  // of the connection loop's pauses, and the time `Lock` and `open` wait.
  std::shared_ptr<native::SecretKeeper> Secrets;
  base::Clock* Clock = nullptr;
  std::chrono::milliseconds LockWait{std::chrono::seconds(5)};
  std::chrono::milliseconds HeldRetry{std::chrono::seconds(5)};
  // Applied to every client before it connects (tests shorten its time limits).
  std::function<void(client::Client&)> ClientSetup;
  // The link preview client's test seam: the test site's CA, its names, loopback let through.
  std::optional<previewSeam> PreviewSeam;
  // The speech-to-text client of transcription with the user's own key; Gemini when none.
  std::shared_ptr<desktop::Transcriber> Transcriber;
};

// The state the page starts from (JSON keys in this order).
struct Status {
  bool HasAccount = false;
  bool Unlocked = false;
  bool Online = false;
  std::string Username;
  std::string Server;
  std::string Role;
  uint64_t DeviceID = 0;
  std::string ServerVersion;
  bool ServerOutdated = false;
  bool RoomsLoaded = false;
  bool NoLock = false;
  base::OrderedJson ToJson() const;
};

// An open alert about a room member's device.
struct Alert {
  uint64_t DeviceID = 0;
  std::string Device;
  std::string User;
  std::string Kind;
  base::OrderedJson ToJson() const;
  bool operator==(const Alert&) const = default;
};

// The alert kind of a client device warning: "new", "invalid" or "changed".
std::string alertKind(const std::string& text, uint64_t device);
// The one notice that stands for the notices held during the first burst of events.
std::optional<Notice> summary(const std::vector<Notice>& held);
// Writes through a ".tmp" file renamed over the path.
base::Status writeFileAtomic(const std::string& path, base::BytesView data);

// The role word of a server role number.
std::string roleWord(uint64_t role);

class App : public AppPort {
 public:
  explicit App(AppOptions opts);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- bound to the page ----
  desktop::Status GetStatus();
  std::string DeviceName();
  base::Status Join(const std::string& link, const std::string& login, const std::string& deviceName,
                    const std::string& passphrase);
  base::Status Unlock(const std::string& passphrase);
  base::Status UnlockRemembered();
  void Lock() override;
  std::vector<std::string> Features();
  // Whether any module holds a call in progress.
  bool InCall();
  base::Status Panic(const std::string& level, const std::string& pin);
  std::vector<Alert> Alerts();
  base::Status SetLockMode(const std::string& mode, const std::string& passphrase);

  base::Result<std::vector<RoomView>> Rooms();
  base::Result<RoomPage> ShowRoom(uint64_t room, int64_t n);
  base::Result<std::vector<LineView>> OpenRoom(uint64_t room, int64_t n);
  base::Status CloseRoom();
  base::Result<std::vector<LineView>> Older(uint64_t room, uint64_t line, int64_t n);
  base::Result<std::vector<LineView>> Newer(uint64_t room, uint64_t line, int64_t n);
  base::Result<std::vector<LineView>> HistoryAround(uint64_t room, uint64_t line, int64_t before, int64_t after);
  base::Result<std::vector<LineView>> SearchHistory(uint64_t room, const std::string& text, int64_t limit);
  base::Status MarkRead(uint64_t room, uint64_t upTo);
  base::Result<std::vector<store::Receipt>> Receipts(uint64_t room);

  // ---- the conversation: sending, message actions, room preferences, search, passphrase, local
  // data and background delivery (registered by registerConversation) ----
  base::Status SendMessage(uint64_t room, const std::string& text, uint64_t replyTo, const std::string& key);
  base::Status Send(uint64_t room, const std::string& text);
  base::Status RetrySend(uint64_t room, const std::string& key);
  base::Status DiscardSend(uint64_t room, const std::string& key);
  base::Status EditMessage(uint64_t room, uint64_t line, const std::string& text);
  base::Status React(uint64_t room, uint64_t line, const std::string& emoji, bool on);
  base::Status PinMessage(uint64_t room, uint64_t line, bool on);
  base::Status DeleteMessages(uint64_t room, const std::vector<uint64_t>& ids, bool forAll);
  base::Result<std::vector<LineView>> Pins(uint64_t room);
  base::Result<ForwardCheck> CheckForward(uint64_t from, const std::vector<uint64_t>& ids, uint64_t to);
  base::Status ForwardMessages(uint64_t from, const std::vector<uint64_t>& ids, uint64_t to);
  base::Status SetPinned(uint64_t room, bool pinned);
  base::Status SetPinOrder(const std::vector<uint64_t>& rooms);
  base::Status SetArchived(uint64_t room, bool archived);
  base::Status SetMuted(uint64_t room, bool muted);
  base::Status MuteFor(uint64_t room, int64_t minutes);
  base::Status SetRoomNotify(uint64_t room, const std::string& mode);
  base::Status SetRoomSound(uint64_t room, const std::string& sound);
  base::Status SetRoomClosed(uint64_t room, bool closed);
  base::Result<SearchResults> SearchMessages(const SearchRequest& req);
  base::Result<store::IndexProgress> SearchIndex();
  base::Status ClearHistory(uint64_t room);
  base::Status ChangePassphrase(const std::string& oldPass, const std::string& newPass);
  base::Status ClearLocalData(const std::string& passphrase);
  base::Status SetPushEndpoint(const std::string& url);
  base::Result<std::string> PushEndpoint();
  bool BackgroundCalls();
  base::Status SetPingInterval(int64_t seconds);
  base::Status Ping();
  void Reconnect();
  void Suspend();
  void Resume();
  // The result stands also when the status is a failure (the count made before the deadline).
  std::pair<SyncResult, base::Status> SyncOnce(int64_t timeoutMs);
  // The open account's update source for the self-updater.
  base::Result<std::shared_ptr<update::Source>> UpdateSource();

  // ---- rooms, members, invites, devices and safety codes (members.cpp) ----
  base::Result<RoomView> CreateRoom(const std::string& name, const std::vector<std::string>& members, bool noAgents);
  base::Status AddMember(uint64_t room, const std::string& login);
  base::Status RemoveMember(uint64_t room, const std::string& login);
  base::Result<Invite> CreateInvite(const std::string& role);
  base::Result<Invite> CreateInviteFor(const std::string& role, int64_t hours);
  base::Result<Invite> CreateDeviceInvite();
  base::Result<std::vector<DeviceView>> MyDevices();
  base::Status RevokeDevice(uint64_t device);
  base::Result<std::vector<SafetyCode>> Verify(const std::string& login);
  base::Result<std::string> NewSafetyCode(uint64_t device);
  base::Status TrustDevice(uint64_t device);
  // The invite link of a code made by the server, with `extra` keys beside the usual ones.
  std::string inviteURI(client::Client& c, const std::string& code, const std::map<std::string, std::string>& extra = {});

  // ---- family invites, family devices' health and the invited device's channel (family.cpp,
  // family_events.cpp) ----
  bool FamilyAvailable();
  base::Result<std::vector<FamilyRoom>> FamilyRooms();
  base::Result<Invite> CreateFamilyInvite(const std::string& login, const std::vector<uint64_t>& rooms, int64_t days,
                                          bool mobileData);
  base::Result<Invite> FamilyResetDevices(uint64_t user, const std::string& login, int64_t hours);
  base::Status ForgetFamily(const std::string& login);
  desktop::FamilyInfo GetFamilyInfo();
  std::string UpdateChannel();
  base::Status SetUpdateChannel(const std::string& name);
  base::Status SendFamilyHealth(const store::FamilyHealth& report);
  base::Result<std::vector<FamilyMember>> FamilyMembers();
  std::string familyURI(client::Client& c, const std::string& code, const std::string& login, base::BytesView secret,
                        bool mobileData, bool reset);
  std::vector<FamilyMember> familyMembers(client::Client& c);
  void familyEvent(client::Client& c, const client::Event& ev);
  void familyAlert(client::Client& c, uint64_t device, const std::string& kind, const std::string& text);
  void restoreFamilyAlerts(client::Client& c);
  void registerFamily(Bindings& b);

  // ---- server administration (admin_calls.cpp, admin_bindings.cpp) ----
  base::Result<std::vector<AdminUser>> AdminUsers();
  base::Status AdminSetRole(uint64_t user, const std::string& role);
  base::Status AdminSetBlocked(uint64_t user, bool blocked);
  base::Result<Invite> AdminResetUser(uint64_t user, int64_t hours);
  base::Status AdminSetQuota(uint64_t user, uint64_t mb);
  base::Result<std::vector<AdminInvite>> AdminInvites();
  base::Status AdminRevokeInvite(uint64_t invite);
  base::Result<std::vector<AdminRoom>> AdminRooms();
  base::Status UpdateRoom(uint64_t room, bool closed, bool noAgents, uint64_t retentionSecs);
  base::Status ClearRoom(uint64_t room);
  // All zero with the failure.
  std::pair<ServerStats, base::Status> AdminStats();
  base::Result<std::map<std::string, uint64_t>> AdminServerSettings();
  base::Result<std::map<std::string, uint64_t>> AdminSetServerSettings(const std::map<std::string, uint64_t>& values);
  base::Result<std::vector<AuditEntry>> AdminAudit(uint64_t before, int64_t limit);
  base::Status SetPanicPIN(const std::string& oldPIN, const std::string& newPIN);
  // The online client, one request, its failure through explain.
  base::Status adminCall(const std::function<base::Status(client::Client&)>& request);
  void registerAdmin(Bindings& b);

  // ---- own agents and cloud agents (agent_calls.cpp, admin_bindings.cpp) ----
  base::Result<std::vector<MyAgent>> MyAgents();
  base::Result<MyAgent> SetAgentRules(uint64_t agent, bool muted, const std::vector<uint64_t>& rooms);
  base::Status DeleteAgent(uint64_t agent);
  base::Result<desktop::AgentSettings> GetAgentSettings();
  base::Status SetAgentSettings(const desktop::AgentSettings& s);
  base::Result<std::vector<CloudAgent>> CloudAgents();
  base::Result<client::CloudLink> ConnectCloudAgent(const std::string& name, bool readOnly);
  base::Result<client::CloudLink> NewCloudLink(const std::string& name, bool readOnly);
  base::Status RevokeCloudLink(const std::string& name);

  // ---- settings, the window state and the computer's time zone (settings_calls.cpp) ----
  base::Result<desktop::Settings> GetSettings();
  base::Status SaveSettings(const desktop::Settings& s);
  std::string Theme();
  base::Status SetTheme(const std::string& name);
  base::Result<store::UIState> GetUIState();
  base::Status SetUIState(const store::UIState& s);
  base::Status SetDeviceTimeZone(const std::string& zone);
  std::vector<desktop::TimeZone> TimeZones(const std::vector<std::string>& extra);

  // ---- drafts and staged clipboard files (drafts.cpp) ----
  base::Result<store::Draft> GetDraft(uint64_t room);
  base::Status SaveDraft(uint64_t room, const store::Draft& d);
  // Room id -> the preview of its stored draft.
  base::Result<std::map<uint64_t, std::string>> DraftPreviews();
  base::Result<store::DraftFile> StageClipboard(const std::string& name, const std::string& mime, const std::string& data);
  base::Status DropStaged(const store::DraftFile& f);

  // ---- sending files, and the transfers the page follows (send_files.cpp, transfers.cpp) ----
  base::Status SendFiles(uint64_t room, const std::vector<store::DraftFile>& files, const std::string& text,
                         uint64_t replyTo);
  base::Status SendFile(uint64_t room, const std::string& path);
  base::Status PickAndSendFile(uint64_t room);
  void CancelTransfer(const std::string& id);
  // Native code handed these disk paths to the page (file dialog, drop, share-in, clipboard): only
  // such paths, or those in the room's stored draft, may be sent or kept in a draft.
  void Handed(const std::vector<std::string>& paths) override;
  // ---- voice messages and transcription (voice_send.cpp, voice_settings.cpp, voice_transcribe.cpp,
  // voice_server.cpp, voice_bindings.cpp) ----
  base::Status SendVoice(uint64_t room, const store::DraftFile& f, uint64_t durationMs,
                         const std::vector<int64_t>& samples, uint64_t replyTo);
  base::Result<VoiceSettings> GetVoiceSettings();
  base::Status SaveVoiceSettings(const VoiceSettings& v);
  base::Status SetGeminiKey(const std::string& key);
  base::Status TestGeminiKey(const std::string& key);
  base::Status Transcribe(uint64_t room, uint64_t line);
  base::Status SetRoomTranscribe(uint64_t room, bool on);
  base::Result<ServerTranscription> GetServerTranscription();
  base::Result<ServerTranscription> SaveServerTranscription(const transcribe::Patch& patch);
  base::Status TestServerTranscription(const std::string& provider);
  // The bytes to serve for a voice attachment (a fragmented MP4 remuxed once and kept), or false
  // when the decrypted file is to be served as stored.
  std::pair<base::Bytes, bool> plainVoice(const store::Attachment& a, media::ReaderAt& r, uint64_t size);
  void registerVoice(Bindings& b);

  void voiceArrived(client::Client& c, uint64_t room, const store::Line& line);
  void transcriptArrived(uint64_t room, const store::Line& line);
  base::Status transcribe(const std::shared_ptr<client::Client>& c, uint64_t room, const store::Line& line);
  // Ends at the limit, when the account is locked, or at once when `c` is no longer current.
  std::pair<base::Context, base::CancelFunc> accountCtx(const std::shared_ptr<client::Client>& c,
                                                        std::chrono::milliseconds limit);
  base::Result<base::Bytes> voiceAudio(const std::shared_ptr<client::Client>& c, uint64_t room, const store::Line& line);
  bool serverTranscribes(client::Client& c, uint64_t room);
  bool canSetTranscribe(client::Client& c, uint64_t room);
  // The room's settings: the cached room's, else those of the server's list (106), else all zero
  // but the id when the list lacks the room; a failed list is returned.
  base::Result<proto::RoomSettings> roomSettings(client::Client& c, uint64_t room);
  void serverVoiceArrived(const std::shared_ptr<client::Client>& c, uint64_t room, const store::Line& line);
  base::Status orderTranscript(const std::shared_ptr<client::Client>& c, uint64_t room, bool again,
                               const store::Line& line);
  void transcriptFailed(uint64_t room, uint64_t line, const std::string& text);
  void serverTranscriptFailed(uint64_t room, uint64_t line, const std::string& code);
  // Runs `body` as a task of the open account of `c`; false when `c` is not open any more.
  bool voiceTask(const std::shared_ptr<client::Client>& c, std::function<void()> body);
  // The recording from the media cache's kept copy, when there is one that reads whole.
  std::optional<base::Bytes> keptVoice(uint64_t room, const store::Attachment& a);

  // ---- the chat bot Ambrik (bot_calls.cpp) and support channels (support_calls.cpp), bound in
  // service_bindings.cpp ----
  base::Status SetRoomBot(uint64_t room, const std::string& mode, int64_t context);
  base::Result<desktop::ServerBot> GetServerBot();
  base::Result<desktop::ServerBot> SaveBotSettings(const bot::Patch& patch);
  base::Status TestBot();
  base::Result<desktop::ServerSupport> GetServerSupport();
  base::Result<std::vector<SupportRoomChoice>> SupportRooms();
  base::Result<std::string> SupportWarning(uint64_t room, const std::string& feed);
  base::Result<SupportChannel> CreateSupportChannel(const SupportSettings& s, uint64_t room,
                                                    const std::string& newRoom);
  base::Result<SupportChannel> SaveSupportChannel(const std::string& id, const SupportSettings& s);
  base::Result<SupportChannel> NewSupportLink(const std::string& id);
  base::Result<SupportChannel> PauseSupportChannel(const std::string& id, bool pause);
  base::Status DeleteSupportChannel(const std::string& id);
  void registerServices(Bindings& b);

  // The room view's "botAllowed": the server has the bot, the room admits agents, the user manages it.
  bool canSetBot(client::Client& c, uint64_t room);
  // After each connect: the bot's account learned and redrawn where it changed.
  void learnBot(client::Client& c);
  // Drops "new" alerts of devices that no longer wait for a trust decision.
  void dropSettledAlerts(client::Client& c);
  // The support service as reached through `c`.
  std::unique_ptr<supportLink> supportOf(client::Client& c);
  std::optional<RoomSupport> roomSupport(client::Client& c, const proto::Room& room);
  // After each connect and each channel change: the service's status, and "room" for each channel
  // room whose support information changed.
  void learnSupport(client::Client& c);
  // learnSupport as a task of the open account; returns at once.
  void afterSupport(const std::shared_ptr<client::Client>& c);

  // ---- the media cache (media_calls.cpp) ----
  base::Result<desktop::MediaSettings> GetMediaSettings();
  base::Status SaveMediaSettings(const desktop::MediaSettings& s);
  void SetMetered(bool on);
  base::Result<std::string> Thumb(uint64_t line);
  base::Status FetchMedia(uint64_t line);
  base::Result<bool> AutoFetch(uint64_t line);
  void registerMedia(Bindings& b);
  // Saves the line's attachment into the downloads folder (from the cache when it holds it).
  base::Result<std::string> Download(uint64_t line);
  // A saved copy that is still as it was saved, else a new download.
  base::Result<std::string> Exported(uint64_t line);
  base::Status ShowInFolder(const std::string& path);
  base::Result<desktop::CacheStats> GetCacheStats();
  base::Result<int64_t> ClearCache(uint64_t room, const std::string& kind);
  base::Result<std::vector<SharedItem>> SharedItems(uint64_t room, const std::string& tab);

  // A preview card of a link in a message (link_preview_calls.cpp).
  base::Result<Preview> LinkPreview(const std::string& url);

  // ---- notifications: focus, quiet hours, reminders and held notices (reminders.cpp) ----
  void SetFocused(bool focused);
  base::Status SetRoomQuiet(uint64_t room, const std::string& mode, int64_t from, int64_t to);
  base::Status SetRoomRemind(uint64_t room, const std::string& mode, int64_t every, int64_t times);
  base::Status RunReminders();
  base::Status NoticeDismissed(uint64_t room);
  void registerNotifications(Bindings& b);
  void holdNotice(client::Client& c, uint64_t room, uint64_t line, bool mention, bool reply);
  void noticeShown(client::Client& c, uint64_t room, uint64_t line, const store::LocalSettings& local,
                   const store::RoomPrefs& p);
  // Starts a reminder pass on a task of the open account.
  void remindersChanged();
  void runReminders(client::Client& c);
  void scheduleAlarm(client::Client& c);
  std::optional<Notice> lineNotice(client::Client& c, uint64_t room, const store::Line& line,
                                   const store::LocalSettings& local, const store::RoomPrefs& p);
  std::optional<Notice> heldNotice(client::Client& c, uint64_t room, const store::RoomAlert& a,
                                   const store::LocalSettings& local, const store::RoomPrefs& p);
  std::optional<Notice> reminderNotice(client::Client& c, uint64_t room, uint64_t line,
                                       const store::LocalSettings& local, const store::RoomPrefs& p);
  // ---- the weekly support summary (support_report.cpp) ----
  base::Result<SupportReportSettings> GetSupportReportSettings();
  base::Status SaveSupportReportSettings(const SupportReportSettings& s);
  base::Result<SupportReportResult> SupportReportNow();
  // The reminder loop's hook after each pass: sends the summary of a slot that is due.
  void runSupportReport();
  void registerSupportReport(Bindings& b);
  // The zone the slots are read in: the device zone of `localNow` (null: the machine's).
  const date::time_zone* reportZone(const store::LocalSettings& local);
  std::vector<channelCount> countSupport(client::Client& c, const date::time_zone* zone, int64_t start, int64_t end,
                                         int64_t gapMs);
  base::Result<proto::Room> reportRoom(const std::shared_ptr<client::Client>& c, uint64_t id);
  base::Result<std::string> saveReport(const date::time_zone* zone, int64_t start, int64_t end,
                                       const std::vector<channelCount>& counts);
  base::Result<SupportReportResult> sendReport(const std::shared_ptr<client::Client>& c, const date::time_zone* zone,
                                               int64_t end, bool automatic);

  // Adds every bound method to the registry under "App".
  void Register(Bindings& b);
  void registerConversation(Bindings& b);
  void registerMembers(Bindings& b);
  void registerSettings(Bindings& b);
  // The window's handler with the media path in front of `next`.
  WebHandler MediaHandler(WebHandler next);
  // Wakes the connection loop (a second wake-up while one is pending is dropped).
  void Kick();
  void SetSuspended(bool on);

  // ---- what the System host needs ----
  AppStatus Status() override;
  std::string StatePath() override { return path_; }
  std::string DownloadDir() override { return dlDir_; }
  std::optional<OpenAccount> Account() override;
  std::optional<std::vector<std::string>> RoomMembers(uint64_t room) override;
  std::string LinkSummary() override;
  std::string LinkQuitText() override;
  int LinksBusy() override;
  void SetLinksChanged(std::function<void()> hook) override;
  // The finished file of a download, for opening it or showing it in its folder.
  base::Result<std::string> LinkFinal(const std::string& id) override;

  // ---- file links (link_app.cpp, link_calls.cpp, link_bindings.cpp) ----
  bool LinksAvailable(uint64_t room);
  base::Result<desktop::LinkCheck> GetLinkCheck(uint64_t room, const std::string& path);
  base::Status PickAndSendLink(uint64_t room);
  base::Status SendLink(uint64_t room, const std::string& path, const std::string& clientKey);
  void CancelLinkPrepare(const std::string& key);
  base::Status LinkDownload(uint64_t room, uint64_t line);
  // The chosen path is both the destination and the partial file; not offered to the page.
  base::Status LinkDownloadTo(uint64_t room, uint64_t line, const std::string& path);
  base::Status LinkPause(const std::string& id);
  base::Status LinkResume(const std::string& id);
  base::Status LinkCancel(const std::string& id);
  base::Status LinkStop(const std::string& offer);
  base::Status LinkForget(const std::string& id);
  std::vector<xfer::Event> LinkStates();
  std::vector<desktop::LinkShare> LinkShares();
  base::Result<desktop::LinkSettings> GetLinkSettings();
  base::Status SaveLinkSettings(const desktop::LinkSettings& s);
  base::Result<std::string> PickLinkDir();
  base::Status LinkShowInFolder(const std::string& id);
  void registerLinks(Bindings& b);

  void startLinks(const std::shared_ptr<client::Client>& c);
  void stopLinks();
  // The running engine and the client it serves; ErrNoLinks without one.
  base::Result<std::pair<std::shared_ptr<xfer::Engine>, std::shared_ptr<client::Client>>> engine();
  xfer::BusyCount linksBusy();
  // Re-decides the keep-awake wish and tells the tray; after every change of the transfers.
  void linksMoved();
  void linkLine(client::Client& c, uint64_t room, const store::Line& line);
  void linkDeleted(uint64_t room, const store::Line& line);
  std::optional<base::OrderedJson> linkView(client::Client& c, const store::Line& line);
  base::Status download(uint64_t room, const std::string& dest, const std::string& part, const store::Line& line);

  // ---- used across the package ----
  base::Result<std::shared_ptr<client::Client>> client();
  base::Result<std::shared_ptr<client::Client>> onlineClient();
  bool isOnline(const std::shared_ptr<client::Client>& c);
  void setOnline(const std::shared_ptr<client::Client>& c, bool on);
  RoomView roomView(client::Client& c, const proto::Room& room);
  void emitRoom(client::Client& c, uint64_t room);
  std::vector<LineView> page(client::Client& c, uint64_t room, int64_t n);
  void markRead(client::Client& c, uint64_t room, uint64_t upTo);
  std::vector<store::Receipt> receiptsOf(client::Client& c, uint64_t room);
  void warn(client::Client& c, const client::Event& ev);
  Alert alertFor(client::Client& c, uint64_t device, const std::string& kind);
  void restoreAlerts(client::Client& c);
  void wiped();
  base::Status checkPassphrase(const std::string& passphrase);
  std::string lockMode();
  base::Status rememberKey(const std::string& passphrase);
  void forgetNoLock();
  base::Status rekeyNoLock(const std::string& passphrase);
  void changed(client::Client& c, uint64_t room, const store::Line& line);
  void expire(client::Client& c);
  void fetchSettings(client::Client& c);
  void applySettings(client::Client& c);
  desktop::Settings settingsOf(client::Client& c);
  // The server-kept settings read, changed by `edit` and written back (last write wins).
  base::Status saveSynced(const std::shared_ptr<client::Client>& c, const std::function<void(proto::MySettings&)>& edit);
  // Brings an "auto" shared zone in line with the computer's; true when the server's zone changed.
  bool followDeviceZone(const std::shared_ptr<client::Client>& c);
  // Now at the device's local time: the zone the page reported, else the stored one, else the system's.
  LocalTime localNow(const store::LocalSettings& local);
  void noteMessage(client::Client& c, const client::Event& ev, base::OrderedJson& msg);
  void holdMessage(client::Client& c, const client::Event& ev, base::OrderedJson& msg);
  // Both of the above: the decision for one arrival, shown now or held for a catch-up summary.
  void takeMessage(client::Client& c, const client::Event& ev, base::OrderedJson& msg, bool hold);
  void flushHeld();
  void registerPush(client::Client& c);
  void flush(client::Client& c);
  // The outbox path of every own message: queue, show, and deliver in room order when online.
  base::Status queue(const std::shared_ptr<client::Client>& c, uint64_t room, const store::Content& content,
                     const std::string& key, bool clearDraft = false);
  base::Status deliver(const std::shared_ptr<client::Client>& c, uint64_t room, const std::string& key);
  void outboxChanged(client::Client& c, uint64_t room, bool sent, const store::Line& line);
  client::OutboxHook outboxHook(client::Client& c);
  // The outbox flush after each connect, and the wake-up address sent after it.
  void flushOutbox(client::Client& c);
  void pushAfterConnect(client::Client& c);
  bool isSuspended();
  base::Json lineEvent(client::Client& c, uint64_t room, const store::Line& line);
  void emitSent(client::Client& c, uint64_t room, const store::Line& line);
  // The shared path of edit, react and pin: online, the change, then "changed" and "room".
  base::Status mutation(uint64_t room, const std::function<base::Result<store::Line>(client::Client&)>& change);
  base::Status prefs(const std::vector<uint64_t>& rooms, const PrefsEdit& edit);
  void updatePrefs(client::Client& c, const PrefsEdit& edit);
  void unmuteExpired(client::Client& c, int64_t nowMs);
  store::IndexProgress indexProgress(client::Client& c);
  std::string stagedDir() const;
  // A staged copy's bytes; its failures are the user's texts.
  base::Result<base::Bytes> readStaged(client::Client& c, const std::string& id);
  void dropStaged(client::Client& c, const std::string& id);
  // Removes the staged copies no stored draft refers to, and files without a key.
  void cleanStaged(client::Client& c);
  // Sends one file as a message of its own: from its staged copy or disk, shrunk and repaired as
  // its kind asks, uploaded with "transfer" events, then queued (or a waiting message re-delivered).
  base::Status sendFile(const std::shared_ptr<client::Client>& c, uint64_t room, const std::string& text,
                        uint64_t replyTo, const AttachmentHook& hook, const store::DraftFile& f);
  // A disk path the page may name for the room: handed over by native code, or in its stored draft.
  bool pathAllowed(client::Client& c, uint64_t room, const std::string& path);
  // A context for transfer `id`, cancelled by `CancelTransfer` or the account's lock, and its done
  // function, which releases it.
  std::pair<base::Context, std::function<void()>> transferCtx(const std::string& id);
  // The client's progress callback for `t`: "transfer" events at most every 200 ms, and at the end.
  client::Progress progress(const Transfer& t);
  // The user's text of a failed transfer, after the "transfer" event in state "failed".
  base::Error failed(const base::Error& err, Transfer t);
  // The media cache's own copy of a sent file, and its pruning.
  void keepOwnMedia(uint64_t room, const store::Attachment& a, media::ReaderAt& source);
  std::string mediaDir() const;
  bool mediaUsable() const { return mediaDirSafe(mediaDir(), dlDir_); }
  bool cached(uint64_t room, const store::Attachment& a);
  base::Result<std::unique_ptr<sealedFile>> openOriginal(uint64_t room, const store::Attachment& a);
  // The room and attachment of a line that carries a file within its room's retention.
  base::Result<client::Client::FoundAttachment> findAttachment(client::Client& c, uint64_t line);
  // Fetches the line's attachment into the cache; `limit` above 0 skips larger files.
  base::Status fetch(uint64_t line, uint64_t limit);
  // Registers transfer `id` with its context in one step; none when one runs under that id.
  std::optional<std::pair<base::Context, std::function<void()>>> transferOnce(const std::string& id);
  void emitMedia(uint64_t room, uint64_t line, uint64_t file, bool thumb, bool cached);
  // Runs `body` as a task of the open account; nothing while locked.
  void background(std::function<void()> body);
  base::Result<std::string> download(const std::shared_ptr<client::Client>& c,
                                     const client::Client::FoundAttachment& f, uint64_t line);
  void remember(uint64_t line, const std::string& path);
  std::vector<cacheEntry> scanCache(client::Client& c);
  void pruneCache(client::Client& c);
  int64_t cachePrunes() const { return cachePrunes_.load(); }

  LineContext lineContext(HistoryReads& h, uint64_t room);
  void emit(const std::string& name, const base::Json& payload);
  template <class T>
  void emitRecord(const std::string& name, const T& rec) {
    emit(name, base::Json(rec.ToJson()));
  }

 private:
  // The open account: the account and the client built over it; the client goes first.
  struct session {
    std::unique_ptr<store::Account> acc;
    std::unique_ptr<client::Client> c;
    ~session() { c.reset(); }
  };
  // Counts the running tasks of the open account; Lock waits for it to reach zero.
  struct taskGroup {
    std::mutex mu;
    std::condition_variable cv;
    int n = 0;
    void add(int k) {
      std::lock_guard l(mu);
      n += k;
    }
    void done() {
      std::lock_guard l(mu);
      if (--n == 0) cv.notify_all();
    }
    void wait() {
      std::unique_lock l(mu);
      cv.wait(l, [&] { return n == 0; });
    }
  };
  // The account's stop: a context for sleeps and a signal for the event queue.
  struct stopper {
    stopper() : ctx(base::Context::Background()) {}
    base::Context ctx;
    base::CancelFunc cancel;
    client::Signal sig;
    void close() {
      cancel();
      sig.Close();
    }
  };
  enum class waited { stop, kick, elapsed };

  // Clearing local data: stop saving, lock, wait for the close, then erase.
  base::Status clear(const std::shared_ptr<session>& sess);
  base::Status erase(store::Account& acc);
  base::Status member(uint64_t room, const std::string& login, bool add);

  base::Status open(const std::string& passphrase);
  base::Status start(std::unique_ptr<store::Account> acc);
  desktop::Status statusLocked();
  void spawnTask(const std::shared_ptr<taskGroup>& tasks, std::function<void()> body);
  void run(std::shared_ptr<client::Client> c, std::shared_ptr<stopper> stop, std::shared_ptr<taskGroup> tasks);
  bool pump(const std::shared_ptr<client::Client>& c, const std::shared_ptr<stopper>& stop);
  void postConnect(std::shared_ptr<client::Client> c);
  void expireLoop(std::shared_ptr<client::Client> c, std::shared_ptr<stopper> stop);
  void reminderLoop(std::shared_ptr<client::Client> c, std::shared_ptr<stopper> stop);
  void thumbLoop(std::shared_ptr<ThumbQueue> queue, std::shared_ptr<stopper> stop);
  // The two fetch slots: false when `ctx` ended first.
  bool takeSlot(const base::Context& ctx);
  void giveSlot();
  waited waitFor(const base::Context& stop, std::optional<std::chrono::milliseconds> d);
  std::shared_ptr<client::Client> current();
  std::vector<LineView> viewsOf(client::Client& c, uint64_t room, const std::vector<store::Line>& lines);
  void emitAlerts();

  std::string path_;
  Emitter emit_;
  std::function<void(const Notice&)> notify_;
  std::function<base::Result<std::string>(const std::string&)> pick_, pickDir_;
  std::function<void(const std::string&)> theme_;
  std::vector<std::shared_ptr<Module>> modules_;
  int lock_ = 15;
  bool sound_ = false;
  std::string dlDir_;
  std::shared_ptr<IndexGate> gate_;
  bool deviceKey_ = false, summarize_ = false;
  std::shared_ptr<native::SecretKeeper> secrets_;
  base::Clock& clock_;
  std::chrono::milliseconds lockWait_, heldRetry_;
  std::function<void(client::Client&)> clientSetup_;
  std::function<void(bool)> keepAwake_;
  std::shared_ptr<LinkPlatform> linkPlatform_;
  xfer::addrRule linkUsable_;
  linkState links_;

  std::mutex mu_;
  std::shared_ptr<session> sess_;           // mu_
  std::shared_ptr<client::Client> c_;       // mu_, aliases sess_
  bool online_ = false;                     // mu_
  std::shared_ptr<stopper> stop_;           // mu_
  std::shared_ptr<taskGroup> tasks_;        // mu_
  uint64_t active_ = 0;                     // mu_
  bool autoRead_ = false;                   // mu_
  bool away_ = false;                       // mu_
  bool synced_ = false;                     // mu_
  bool listed_ = false;                     // mu_
  std::map<uint64_t, Alert> alerts_;        // mu_
  bool suspended_ = false;                  // mu_
  base::TimePoint onlineAt_{};              // mu_
  std::vector<client::Signal> closing_;     // mu_: closes of earlier accounts still running
  std::string deviceZone_;                  // mu_: the computer's zone as the page last reported it
  std::string zoneName_;                    // mu_: the zone loaded for localNow, and its result
  const date::time_zone* zone_ = nullptr;   // mu_
  int64_t alarmAt_ = -1;                    // mu_: the last wake-up moment told to the page
  struct runningTransfer {
    base::Context ctx;
    base::CancelFunc cancel;
  };
  std::map<std::string, runningTransfer> transfers_;  // mu_
  std::set<std::string> handed_;                      // mu_: normalised paths, for the process's life
  struct savedCopy {
    std::string path;
    int64_t size = 0;
    struct timespec mod {};
  };
  std::map<uint64_t, savedCopy> saved_;  // mu_: the last copy saved per line, for the process's life
  // mu_: the download running per line, which a second call for the line waits for.
  std::map<uint64_t, std::shared_future<base::Result<std::string>>> downloads_;

  // The connection loop's wake-up: room for one pending kick; a kick also cuts short the pause
  // that is running.
  std::mutex kickMu_;
  bool kickPending_ = false;          // kickMu_
  base::CancelFunc kickCancel_;        // kickMu_

  std::unique_ptr<voiceState> voice_;
  desktop::supportSeen supportSeen_;
  std::atomic<bool> metered_{false};
  std::mutex pruneMu_;  // one pruning pass at a time
  std::mutex slotMu_;
  std::condition_variable_any slotCv_;
  int slots_ = 2;  // slotMu_

  // Serialises the read-modify-write of the room alerts; taken before mu_.
  std::mutex reminderMu_;
  // The weekly support summary: one build at a time, and the earliest next automatic try after a
  // failed one (in memory only).
  std::mutex reportMu_;
  std::atomic<int64_t> reportRetryAt_{0};
  std::atomic<int64_t> notified_{0};
  std::unique_ptr<previewClient> previewClient_;
  previewCacheT previews_;  // for the process's life: locking the account keeps it
  std::atomic<int64_t> cachePrunes_{0};
  std::vector<Notice> held_;  // the pump's thread only
};

}  // namespace velmora::desktop
