// Downloads against a seeder that answers and serves by hand: every outcome code from its cause,
// hostile sessions, the scheduler and the operations on a download.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <mutex>

#include "client/file_links.h"
#include "xfer/engine_fixture.h"
#include "xfer/engine_impl.h"

namespace velmora::xfer {
namespace {

// The room number is arbitrary, but the device numbers are addresses in the test world: signals
// are routed by them, so another device needs a number of its own.
constexpr uint64_t kRoom = 77;
constexpr uint64_t kSeederDev = 1;
constexpr uint64_t kGetterDev = 2;

// Computes SHA-256 straight through OpenSSL, so the expected hash doesn't come from the code under
// test.
base::Bytes sha(base::BytesView b) {
  base::Bytes out(32);
  unsigned n = 0;
  EVP_Digest(b.data(), b.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

// The getter is a real engine; the seeder is a rogue whose answer and seed handlers the test sets.
// A usual test calls open, makes a card, changes the plan, calls serving, then start, and reads
// the outcome with settled. A test about stored downloads saves its rows before open instead.
class Download : public ::testing::Test {
 protected:
  void TearDown() override {
    getter.close(w.get());
    seeder->stop();
  }
  // The seeder joins the world first, because a stored download may send its get as soon as the
  // getter's engine starts.
  void open(Options o = {}) {
    w->add(kSeederDev, seeder, "alice");
    getter.open(w, kGetterDev, "bob", std::move(o));
  }
  // A card for `size` pseudo-random bytes, with a plan that serves them honestly.
  store::FileLink card(size_t size, uint32_t seed = 1) {
    // Replaces the plan, so changes to it must come after this call, and serving() after them. The
    // seed fixes data, key and offer id alike: a test with several downloads gives each its own
    // seed, or they would share one id. The expiry is a day ahead on the system clock, so a test
    // on a fake clock sets its own.
    plan = std::make_shared<seedPlan>();
    plan->data = pseudoRandom(size, seed);
    plan->key = pseudoRandom(32, seed + 1000);
    return store::FileLink{.Offer = pseudoRandom(16, seed + 2000), .Name = "f.bin", .Size = size,
                           .Hash = sha(plan->data), .Key = plan->key,
                           .Expires = base::SystemClock().NowMs() + 86'400'000};
  }
  // The seeder accepts and serves by the plan.
  void serving() {
    seeder->answer = [this](const store::CallPeer&, const store::LinkSignal& s) -> std::optional<store::LinkSignal> {
      // Other signals, such as a cancel, get no reply.
      if (s.Kind != store::kLinkGet) return std::nullopt;
      return seeder->accept(s);
    };
    seeder->seed = scripted(plan);
  }
  void answering(store::LinkSignal reply) {
    seeder->answer = [reply](const store::CallPeer&, const store::LinkSignal& s) -> std::optional<store::LinkSignal> {
      if (s.Kind != store::kLinkGet) return std::nullopt;
      store::LinkSignal r = reply;
      // The offer and session are copied from the get, since the getter looks up its waiting
      // attempt by session and would drop a reply without it.
      r.Offer = s.Offer;
      r.Session = s.Session;
      return r;
    };
  }
  std::string start(const store::FileLink& c, const std::string& name = "got.bin") {
    auto id = getter.e->Download(kRoom, 5, kSeederDev, c, dir.file(name), dir.file(name + ".part"));
    EXPECT_TRUE(id.ok()) << id.error().Text();
    return id.ok() ? *id : "";
  }
  // "waiting" counts as settled although the engine will try again later. The whole event log is
  // searched, so an earlier event of the same download can match; tests that need a fresh one
  // clear the log first or ask for more in their own condition.
  std::optional<Event> settled(const std::string& id) {
    return getter.events->waitFor([&](const Event& e) {
      return e.Offer == id && (e.State == "failed" || e.State == "waiting" || e.State == "done");
    });
  }
  bool logged(const std::string& text) {
    for (const auto& l : getter.logLines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<world> w = std::make_shared<world>();
  std::shared_ptr<rogue> seeder = std::make_shared<rogue>(w, kSeederDev);
  base::FakeClock clock;  // for the tests that set it; outlives the getter
  side getter;
  tempDir dir;
  std::shared_ptr<seedPlan> plan;
};

TEST_F(Download, RefusalsGiveTheirCodes) {
  open();
  // A deny ends the download for good, and a reason without a meaning of its own, like 9, becomes
  // "unknown". A busy answer makes it wait for the time the seeder names, held between 5 seconds
  // and an hour: After 1 gives 5, 7200 gives 3600, and 60 stays 60.
  struct {
    store::LinkSignal reply;
    const char* state;
    const char* code;
    int64_t wait;  // seconds until the retry, for a waiting download
  } cases[] = {
      {{.Kind = store::kLinkDeny, .Reason = 1}, "failed", "member", 0},
      {{.Kind = store::kLinkDeny, .Reason = 2}, "failed", "stopped", 0},
      {{.Kind = store::kLinkDeny, .Reason = 3}, "failed", "expired", 0},
      {{.Kind = store::kLinkDeny, .Reason = 4}, "failed", "changed", 0},
      {{.Kind = store::kLinkDeny, .Reason = 5}, "failed", "unknown", 0},
      {{.Kind = store::kLinkDeny, .Reason = 9}, "failed", "unknown", 0},
      {{.Kind = store::kLinkBusy, .Reason = 1, .After = 1}, "waiting", "busy", 5},
      {{.Kind = store::kLinkBusy, .Reason = 1, .After = 7200}, "waiting", "busy", 3600},
      {{.Kind = store::kLinkBusy, .Reason = 2, .After = 60}, "waiting", "wifi", 60},
  };
  uint32_t seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.reply.Reason));
    answering(c.reply);
    // A new seed for each case gives a new offer id, so no case meets the finished row of another.
    store::FileLink k = card(1000, ++seed);
    int64_t before = base::SystemClock().NowMs();
    std::string id = start(k, "f" + std::to_string(seed));
    auto ev = settled(id);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->State, c.state);
    EXPECT_EQ(ev->Error, c.code);
    if (c.wait > 0) {
      // The engine reads its clock somewhat after `before` was taken, so the retry can't be
      // earlier than this; the ten seconds allow for a slow machine.
      EXPECT_GE(ev->Retry, before + c.wait * 1000);
      EXPECT_LT(ev->Retry, before + c.wait * 1000 + 10'000);
    } else {
      auto row = getter.store->row("get", id);
      ASSERT_TRUE(row);
      // A failure must survive a restart, so it is read from the stored row as well; 5 is the
      // failed state there.
      EXPECT_EQ((*row)["state"], 5);
      EXPECT_EQ((*row)["error"], c.code);
    }
  }
}

TEST_F(Download, NoAnswerOrABadKeyIsOffline) {
  Options o;
  // Shortened because the silent case waits this limit out in full.
  o.Limits.answer = 300ms;
  open(std::move(o));
  for (bool badKey : {false, true}) {
    SCOPED_TRACE(badKey);
    if (badKey) {
      // One byte short of the 32 a key needs. The accept then counts as no answer, so the download
      // waits instead of failing.
      answering({.Kind = store::kLinkAccept, .Key = base::Bytes(31, 1)});
    } else {
      seeder->answer = nullptr;
    }
    std::string id = start(card(1000, badKey ? 1 : 2), badKey ? "a" : "b");
    auto ev = settled(id);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->State, "waiting");
    EXPECT_EQ(ev->Error, "offline");
    EXPECT_TRUE(logged("xfer: no answer from the sender"));
  }
  // Nothing answers: no cancel is sent after the wait.
  for (const auto& s : seeder->signals()) EXPECT_NE(s.Kind, store::kLinkCancel);
}

TEST_F(Download, BackOffGrowsToFiveMinutesAndStopsAtTheCardsEnd) {
  Options o;
  // With this clock the waits, minutes long in all, pass at once and can be compared exactly.
  o.Clock = &clock;
  open(std::move(o));
  w->remove(kSeederDev);  // the seeder's device is offline: every get fails to go out
  store::FileLink k = card(1000);
  // The retries below add up to 825 seconds, far less than these 10,000, so the card's end doesn't
  // cut into them.
  k.Expires = clock.NowMs() + 10'000'000;
  std::string id = start(k);
  std::vector<int64_t> waits;
  for (int round = 0; round < 6; ++round) {
    int64_t now = clock.NowMs();
    // Asking for a retry later than now passes over the events of earlier rounds, which are still
    // in the log.
    auto ev = getter.events->waitFor([&](const Event& e) { return e.Offer == id && e.State == "waiting" && e.Retry > now; });
    ASSERT_TRUE(ev) << round;
    EXPECT_EQ(ev->Error, "offline");
    waits.push_back((ev->Retry - now) / 1000);
    // Lands exactly on the retry time, which must already count as due.
    clock.Advance(std::chrono::milliseconds(ev->Retry - now));
  }
  // After 120 comes 300, not 240, so plain doubling would not pass here; the sixth value shows
  // that the wait stays at five minutes.
  EXPECT_EQ(waits, (std::vector<int64_t>{15, 30, 60, 120, 300, 300}));

  // A retry 1 ms past the card's end fails the download.
  store::FileLink late = card(1000, 99);
  // The first wait is 15,000 ms and the card ends after 14,999. The download has to fail now
  // instead of waiting for a retry that could not succeed.
  late.Expires = clock.NowMs() + 15'000 - 1;
  std::string lateID = start(late, "late");
  auto ev = settled(lateID);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->State, "failed");
  EXPECT_EQ(ev->Error, "expired");
}

TEST_F(Download, RelayRefusedByTheServer) {
  open();
  for (bool off : {true, false}) {
    SCOPED_TRACE(off);
    {
      std::lock_guard lock(w->mu);
      // The one error with a code of its own is ErrLinksOff; the other stands for any failure to
      // open the relay and is reported as "offline".
      w->openErr = off ? client::ErrLinksOff : base::Error::New("client: device offline");
    }
    store::FileLink k = card(1000, off ? 3 : 4);
    // The seeder accepts, so the failure comes after a session exists on its side. That is why it
    // must be told with a cancel.
    serving();
    std::string id = start(k, off ? "a" : "b");
    auto ev = settled(id);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->State, "waiting");
    EXPECT_EQ(ev->Error, off ? "links_off" : "offline");
    // The seeder is told the session is over.
    EXPECT_TRUE(seeder->waitSignal([](const store::LinkSignal& s) { return s.Kind == store::kLinkCancel; }));
  }
}

TEST_F(Download, SpaceIsCheckedForTheRest) {
  open();
  store::FileLink k = card(50 << 20);
  // Twice the file's size is free and Download still refuses: the check asks for more than the
  // file itself, while Need reports the file's 50 MiB alone.
  getter.host->setFree(int64_t(100) << 20);
  auto r = getter.e->Download(kRoom, 5, kSeederDev, k, dir.file("x"), dir.file("x.part"));
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().As<SpaceError>());
  EXPECT_EQ(r.error().As<SpaceError>()->Need, 52'428'800);
  EXPECT_TRUE(r.error().Is(ErrNoSpace));
  // The refusal comes before anything is kept: no row, and nothing for the scheduler to pick up.
  EXPECT_TRUE(getter.store->rows()["get"].empty());
  EXPECT_TRUE(getter.e->Gets().empty());
}

TEST_F(Download, AnAttemptAtChunkTenOfAHundredMegabytesNeedsTheRestAndTheMargin) {
  store::FileLink k = card(100 << 20);
  getter.device = kGetterDev;
  // Stored as wanted with ten chunks done, so the attempt itself has to check the space when the
  // engine starts; Download isn't called here.
  Get g{.ID = base::Hex(k.Offer), .Room = kRoom, .Line = 5, .Seeder = kSeederDev, .Link = k, .Dest = dir.file("x"),
        .Part = dir.file("x.part"), .Next = 10, .State = 1, .Updated = 1};
  getter.store->LinkSave("get", g.ID, base::AsBytes(base::DumpJson(GetJson(g)))).IgnoreError();
  // One byte too few. 104,857,600 bytes less ten chunks of 245,760 leaves 102,400,000 to fetch,
  // and the margin of 67,108,864 brings that to 169,508,864.
  getter.host->setFree(int64_t(169'508'864) - 1);
  serving();
  open();
  auto ev = settled(g.ID);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->State, "failed");
  EXPECT_EQ(ev->Error, "space");
  EXPECT_TRUE(logged("xfer: need 169508864 bytes, 169508863 free"));
}

TEST_F(Download, ChunksThatDoNotOpen) {
  open();
  // Each way of spoiling chunk 0 of a two-chunk file.
  struct {
    const char* name;
    std::function<std::vector<message>(uint64_t, std::vector<message>)> mangle;
  } cases[] = {
      {"too few parts", [](uint64_t i, std::vector<message> m) {
         if (i == 0) {
           // The chunk is cut to its first part and claims to be whole, so the getter goes on to
           // open it and the seal doesn't match.
           m.resize(1);
           m[0].Parts = 1;
         }
         return m;
       }},
      {"another index", [this](uint64_t i, std::vector<message> m) {
         if (i != 0) return m;
         // Chunk 1 sent under the number 0: the bytes are properly sealed, but for another place
         // in the file.
         auto other = chunkMessages(*plan, 1);
         for (auto& x : other) x.Index = 0;
         return other;
       }},
      {"wrong length", [this](uint64_t i, std::vector<message> m) {
         if (i != 0) return m;
         // Sealed correctly as chunk 0 of 2, so it opens, but it holds 100 bytes where a full
         // chunk is due. This case tests the length check rather than the seal.
         auto sealed = e2e::SealChunk(plan->key, 0, 2, base::Bytes(100, 1));
         return std::vector<message>{message{.Type = msgData, .Index = 0, .Part = 0, .Parts = 1, .Bytes = *sealed}};
       }},
  };
  uint32_t seed = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 300,000 bytes are just over one chunk of 245,760, hence two chunks. The card comes before
    // mangle is set because it makes a new plan.
    store::FileLink k = card(300'000, ++seed);
    plan->mangle = c.mangle;
    serving();
    getter.events->clear();
    std::string id = start(k, c.name);
    // Twice at once again, then for good.
    auto ev = getter.events->waitFor([&](const Event& e) { return e.Offer == id && e.State == "failed"; });
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->Error, "corrupt");
    int waits = 0;
    for (const Event& e : getter.events->all()) waits += e.Offer == id && e.State == "waiting";
    // Two waits before the failure mean three attempts in all; a corrupt chunk isn't retried
    // without end.
    EXPECT_EQ(waits, 2);
  }
}

TEST_F(Download, HostileSessionMessages) {
  open();
  struct {
    const char* name;
    size_t size;
    std::function<std::vector<message>(uint64_t, std::vector<message>)> mangle;
    const char* logs;
  } cases[] = {
      {"index past the end", 300'000, [](uint64_t i, std::vector<message> m) {
         // A file of 300,000 bytes has chunks 0 and 1, so 2 is the first index past the end.
         if (i == 0) m[0].Index = 2;
         return m;
       }, "xfer: bad session message"},
      {"parts disagree", 300'000, [](uint64_t i, std::vector<message> m) {
         // The second part names another count than the first part of the same chunk did.
         if (i == 0) m[1].Parts = 3;
         return m;
       }, "xfer: bad session message"},
      {"65 chunks begun", 70 * kChunk, [](uint64_t i, std::vector<message> m) {
         // Sends the opening part of chunks 1 to 65 and completes none. The file has 70 chunks, so
         // every index is valid and the number begun at once is the sole offence; without a limit
         // each would hold memory.
         if (i == 0) {
           std::vector<message> starts;
           for (uint64_t k = 1; k <= 65; ++k) {
             message first = m[0];
             first.Index = k;
             starts.push_back(first);
           }
           return starts;
         }
         return m;
       }, "xfer: bad session message"},
  };
  uint32_t seed = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store::FileLink k = card(c.size, ++seed);
    plan->mangle = c.mangle;
    // Only chunk 0 is sent, and mangle turns it into the bad messages; honest chunks would add
    // nothing to the case.
    plan->order = {0};
    // A seeder that kept to its credit might be stopped before the 65th start.
    plan->ignoreCredit = true;
    serving();
    std::string id = start(k, c.name);
    auto ev = settled(id);
    ASSERT_TRUE(ev);
    // A broken session isn't a broken file: the attempt ends and the download waits to try again,
    // unlike the corrupt chunks above.
    EXPECT_EQ(ev->State, "waiting");
    EXPECT_EQ(ev->Error, "offline");
    EXPECT_TRUE(logged(c.logs));
  }
}

TEST_F(Download, UnopenableFramesAndTheSendersError) {
  open();
  // Two bad frames and a good one pass; three in a row end the attempt.
  for (int bad : {2, 3}) {
    SCOPED_TRACE(bad);
    store::FileLink k = card(300'000, uint32_t(70 + bad));
    plan->before = [bad](relayPipe& p, sealer&) {
      // Forty bytes that were not sealed for this session, so they can't be opened as a frame.
      for (int i = 0; i < bad; ++i) p.Send(base::Context::Background(), base::Bytes(40, 0xee)).IgnoreError();
    };
    serving();
    std::string id = start(k, "u" + std::to_string(bad));
    auto ev = settled(id);
    ASSERT_TRUE(ev);
    // With two, the honest frames that follow let the transfer finish; the third in a row is what
    // ends the attempt.
    EXPECT_EQ(ev->State, bad == 2 ? "done" : "waiting");
    if (bad == 2) {
      EXPECT_EQ(readFile(dir.file("u2")), plan->data);
    }
  }
  store::FileLink k = card(300'000, 80);
  plan->before = [](relayPipe& p, sealer& sl) {
    // Properly sealed, so this is the sender's own word and not noise. Code 1 means the file
    // changed at its end, which trying again can't mend, hence "failed" and not "waiting".
    p.Send(base::Context::Background(), sl.seal(message{.Type = msgError, .Code = 1})).IgnoreError();
  };
  serving();
  std::string id = start(k, "e");
  auto ev = settled(id);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->State, "failed");
  EXPECT_EQ(ev->Error, "changed");
}

TEST_F(Download, AWithheldChunkIsReadBackNotHeld) {
  open();
  // Five bytes more than 40 chunks make 41, numbered 0 to 40, with a short one at the end.
  store::FileLink k = card(40 * kChunk + 5);
  // Chunk 0 comes last; all the others wait on disk for it.
  for (uint64_t i = 1; i <= 40; ++i) plan->order.push_back(i);
  plan->order.push_back(0);
  serving();
  std::string id = start(k);
  auto ev = settled(id);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->State, "done");
  EXPECT_EQ(readFile(dir.file("got.bin")), plan->data);
  // The file's hash must take the chunks in order, so 1 to 40 can't be hashed before 0 arrives.
  // Each is then read back from disk once, while chunk 0 is hashed without a read. A higher count
  // would mean needless reads, a lower one that chunks were held in memory.
  EXPECT_EQ(getter.host->sinkReads.load(), 40);
}

TEST_F(Download, TheWholeFileHashDecides) {
  open();
  store::FileLink k = card(300'000);
  // Changes one bit of the card's hash. The chunks still open, so only the check of the whole file
  // can notice.
  k.Hash[0] ^= 1;
  serving();
  std::string id = start(k);
  auto ev = settled(id);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->State, "failed");
  EXPECT_EQ(ev->Error, "hash");
  EXPECT_FALSE(std::filesystem::exists(dir.file("got.bin.part")));
  EXPECT_TRUE(eventually([&] { return plan->dones.load() == 1; }));
  // The getter still sends its closing message, but says in it that the file was not good.
  EXPECT_FALSE(plan->doneOK.load());
  auto row = getter.store->row("get", id);
  // The checkpoint and hash state are reset along with the deleted partial file; keeping them
  // would let a later try go on from bytes that no longer exist.
  EXPECT_EQ((*row)["next"], 0);
  EXPECT_FALSE(row->contains("sha"));
}

TEST_F(Download, ALocalFileThatCannotBeWritten) {
  open();
  // Opening the local file fails. That is the getter's own trouble, so the download fails instead
  // of waiting for the sender.
  getter.host->failSink = true;
  store::FileLink k = card(1000);
  serving();
  std::string id = start(k);
  auto ev = settled(id);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->State, "failed");
  EXPECT_EQ(ev->Error, "disk");
  EXPECT_TRUE(logged("xfer: writing the file failed: open: read-only file system"));
}

TEST_F(Download, FramesBeyondCreditFailTheRelayPipe) {
  open();
  // Opening and writing run behind receiving, so a getter stuck writing chunk 0 still takes in
  // chunks until its queues are full and the next ones wait: the seeder sends more chunks than
  // that, then the flood.
  constexpr uint64_t kTaken = 1 + kFileQueue + 1 + kOpenQueue + 1;
  // Two more than the getter can take in while its writer is stuck; the last of them carries the
  // flood.
  constexpr uint64_t kChunks = kTaken + 2;
  store::FileLink k = card(kChunks * kChunk);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Blocks the first write until the test lets go, which backs up the queues behind it one after
  // another.
  getter.host->setWriteHook([&](int64_t) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return false;
  });
  plan->mangle = [](uint64_t i, std::vector<message> m) {
    if (i != kChunks - 1) return m;
    // A seeder that ignores credit: the last chunk, then far more than the relay queue holds.
    std::vector<message> flood = m;
    for (int k = 0; k < 600; ++k) flood.push_back(m[0]);
    return flood;
  };
  for (uint64_t i = 0; i < kChunks; ++i) plan->order.push_back(i);
  // Without this the sender would stop when its credit ran out, and the flood would not reach the
  // relay queue.
  plan->ignoreCredit = true;
  serving();
  std::string id = start(k);
  // The getter is stuck writing chunk 0 with its file queue full: the frames after them fill its
  // relay queue and the next one fails the pipe. Then the getter goes on.
  ASSERT_TRUE(eventually([&] { return plan->sent.load() >= int(4 * kTaken + kRelayQueue + 1); }));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  auto ev = settled(id);
  ASSERT_TRUE(ev);
  // A failed pipe ends the attempt, not the download, which waits for another try.
  EXPECT_EQ(ev->State, "waiting");
  EXPECT_TRUE(logged("xfer: the other end ignored its credit"));
}

// A getter engine that stops at chunk 40 of 100, and the one that comes after it.
TEST_F(Download, ResumesFromTheLastCheckpoint) {
  open();
  store::FileLink k = card(100 * kChunk);
  // The seeder falls silent after 40 chunks, with the session still open.
  plan->stopAt = 40;
  serving();
  std::string id = start(k);
  auto at40 = [&] {
    for (const Event& e : getter.e->Events()) {
      // Done counts what was received in this run, which can be ahead of the checkpoint in the
      // stored row.
      if (e.Offer == id && e.Done == 40 * kChunk) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(at40));
  // What an abrupt stop leaves: the last checkpoint's row and the file as it is.
  auto rows = getter.store->rows();
  // The last checkpoint before chunk 40 was at 32. Chunks 32 to 39 are in the file, but the row
  // doesn't vouch for them, so an abrupt stop costs fetching them again.
  EXPECT_EQ(base::Json::parse(base::AsString(rows["get"][id]))["next"], 32);
  // Copied along with the rows before the close below, which moves the checkpoint on and would
  // spoil this picture.
  std::filesystem::copy_file(dir.file("got.bin.part"), dir.file("abrupt.part"));

  // An orderly close takes a checkpoint where receiving stopped.
  getter.close(w.get());
  seeder->stop();
  EXPECT_EQ((*getter.store->row("get", id))["next"], 40);
  // Still wanted, not paused, so the next engine goes on by itself.
  EXPECT_EQ((*getter.store->row("get", id))["state"], 1);

  // First the state left by the orderly close, then the abrupt one, put back from the saved rows
  // and file.
  for (uint64_t want : {40, 32}) {
    SCOPED_TRACE(want);
    if (want == 32) {
      getter.store->setRows(rows);
      std::filesystem::copy_file(dir.file("abrupt.part"), dir.file("got.bin.part"),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    plan->stopAt = UINT64_MAX;
    // A value no chunk can have, so a match with `want` must come from this round's session.
    plan->firstFrom = UINT64_MAX;
    getter.events->clear();
    // Opens the getter alone, since the seeder is still in the world and keeps its handlers. No
    // Download call follows: the stored row is what starts the transfer.
    getter.open(w, kGetterDev, "bob");
    auto ev = settled(id);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->State, "done");
    EXPECT_EQ(plan->firstFrom.load(), want);
    EXPECT_EQ(readFile(dir.file("got.bin")), plan->data);
    getter.close(w.get());
    seeder->stop();
    // Removed so that the second round has to produce the file itself.
    std::filesystem::remove(dir.file("got.bin"));
  }
}

TEST_F(Download, AHashStateThatDoesNotReadBackStartsAgain) {
  store::FileLink k = card(10 * kChunk + 3);
  // The row claims six chunks, but its hash state is filler. Without a usable state the first six
  // can't be counted into the file's hash, so the download has to begin at chunk 0.
  Get g{.ID = base::Hex(k.Offer), .Room = kRoom, .Line = 5, .Seeder = kSeederDev, .Link = k, .Dest = dir.file("x"),
        .Part = dir.file("x.part"), .Next = 6, .Sha = base::Bytes(108, 7), .State = 1, .Updated = 1};
  // Longer than the finished file on purpose: 20 chunks against 10 and 3 bytes. If the file were
  // written over without being emptied, the old bytes would show at the end.
  writeFile(dir.file("x.part"), base::Bytes(20 * kChunk, 0xcc));
  getter.store->LinkSave("get", g.ID, base::AsBytes(base::DumpJson(GetJson(g)))).IgnoreError();
  serving();
  open();
  auto ev = settled(g.ID);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->State, "done");
  EXPECT_EQ(plan->firstFrom.load(), 0u);
  // The partial file was started empty, so nothing of the old bytes is left past the end.
  EXPECT_EQ(readFile(dir.file("x")), plan->data);
}

TEST_F(Download, AStoredWaitingDownloadStartsAtOnce) {
  store::FileLink k = card(1000);
  // Stored as waiting. The retry time is part of the running state and not of the row, so after a
  // restart the download is due at once.
  Get g{.ID = base::Hex(k.Offer), .Room = kRoom, .Line = 5, .Seeder = kSeederDev, .Link = k, .Dest = dir.file("x"),
        .Part = dir.file("x.part"), .State = 3, .Updated = 1};
  getter.store->LinkSave("get", g.ID, base::AsBytes(base::DumpJson(GetJson(g)))).IgnoreError();
  Get paused = g;
  // Needs an id of its own, or its row would replace the first one.
  paused.ID = std::string(32, 'a');
  paused.State = 2;
  getter.store->LinkSave("get", paused.ID, base::AsBytes(base::DumpJson(GetJson(paused)))).IgnoreError();
  // Not valid JSON: the engine must leave it out of Gets, still start, and not delete the row.
  getter.store->LinkSave("get", "junk", base::AsBytes(std::string("{]"))).IgnoreError();
  serving();
  open();
  auto ev = settled(g.ID);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->State, "done");
  EXPECT_EQ(seeder->signals().size(), 1u);  // the paused one stays paused
  EXPECT_EQ(getter.e->Gets().size(), 2u);
  EXPECT_TRUE(getter.store->rows()["get"].contains("junk"));
}

// A pause while the get is still on its way: the seeder may get it after the attempt ended, so the
// goodbye must follow it, never go ahead of it or be left out.
TEST_F(Download, APauseWhileTheGetIsOnItsWaySaysGoodbyeAfterIt) {
  open();
  seeder->answer = nullptr;  // gets wait for an answer
  std::mutex mu;
  std::condition_variable cv;
  // held tells the test that the get is in flight; release lets it go on to the seeder.
  bool held = false, release = false;
  {
    std::lock_guard l(w->mu);
    // Runs while the signal is being sent, so blocking here keeps the get between the two devices.
    // Returning true lets the signal pass.
    w->onSignal = [&](uint64_t, uint64_t, store::LinkSignal& s) {
      if (s.Kind != store::kLinkGet) return true;
      std::unique_lock hold(mu);
      held = true;
      cv.notify_all();
      cv.wait(hold, [&] { return release; });
      return true;
    };
  }
  std::string id = start(card(1000));
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 30s, [&] { return held; }));
  }
  // The send is still blocked, so Pause and its event must not depend on its end.
  ASSERT_TRUE(getter.e->Pause(id).ok());
  EXPECT_TRUE(getter.events->waitState(id, "paused"));
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(seeder->waitSignal([](const store::LinkSignal& s) { return s.Kind == store::kLinkCancel; }));
  std::vector<store::LinkSignal> got = seeder->signals();
  // Exactly two, in this order and for one session: the sending task delivers the get first and
  // only then the cancel, as signalOrRecall promises.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Kind, store::kLinkGet);
  EXPECT_EQ(got[1].Kind, store::kLinkCancel);
  EXPECT_EQ(got[1].Session, got[0].Session);
  std::lock_guard l(w->mu);
  // The hook refers to locals of this test and must be gone before they are.
  w->onSignal = nullptr;
}

TEST_F(Download, TwoRunAtOnceTheRestQueueOldestFirst) {
  Options o;
  // Long enough that the two connecting downloads keep their places for the whole test instead of
  // giving up and letting the others in.
  o.Limits.answer = 60s;
  open(std::move(o));
  seeder->answer = nullptr;  // gets wait for an answer
  std::vector<std::string> ids;
  // Distinct seeds give four separate downloads, started in the order in which the queue should
  // serve them.
  for (uint32_t i = 0; i < 4; ++i) ids.push_back(start(card(1000, 100 + i), "q" + std::to_string(i)));
  for (int i : {0, 1}) EXPECT_TRUE(getter.events->waitState(ids[i], "connecting"));
  for (int i : {2, 3}) EXPECT_TRUE(getter.events->waitState(ids[i], "queued"));
  EXPECT_EQ(getter.e->Busy().Active, 2);
  auto gets = [&] {
    int n = 0;
    for (const auto& s : seeder->signals()) n += s.Kind == store::kLinkGet;
    return n;
  };
  // "connecting" comes before the get goes out; a download paused before that has nothing to take back.
  EXPECT_TRUE(eventually([&] { return gets() == 2; }));
  // A pause makes room for the oldest queued one.
  ASSERT_TRUE(getter.e->Pause(ids[0]).ok());
  EXPECT_TRUE(getter.events->waitState(ids[0], "paused"));
  // The third gets the free place, not the fourth, which was queued later.
  EXPECT_TRUE(getter.events->waitState(ids[2], "connecting"));
  EXPECT_TRUE(eventually([&] { return gets() == 3; }));
  // The paused download's attempt said goodbye.
  EXPECT_TRUE(seeder->waitSignal([](const store::LinkSignal& s) { return s.Kind == store::kLinkCancel; }));

  // Remove does nothing to a queued download, and leaves a paused one's partial file.
  getter.e->Remove(ids[3]);
  EXPECT_EQ(getter.e->Gets().size(), 4u);
  // No data ever arrived, so the partial file is made by hand to have something that Remove could
  // wrongly delete.
  writeFile(dir.file("q0.part"), base::Bytes(10, 1));
  getter.e->Remove(ids[0]);
  EXPECT_EQ(getter.e->Gets().size(), 3u);
  EXPECT_FALSE(getter.store->row("get", ids[0]));
  EXPECT_TRUE(std::filesystem::exists(dir.file("q0.part")));
  EXPECT_TRUE(getter.e->Pause("nope").Is(ErrNoTransfer));

  // Cancel of a running download discards its file once the attempt ended.
  writeFile(dir.file("q1.part"), base::Bytes(10, 1));
  ASSERT_TRUE(getter.e->Cancel(ids[1]).ok());
  EXPECT_TRUE(getter.events->waitState(ids[1], "cancelled"));
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(dir.file("q1.part")); }));
  // The cancel freed a place. That the fourth download takes it also shows that the earlier Remove
  // left it in the queue.
  EXPECT_TRUE(getter.events->waitState(ids[3], "connecting"));
}

TEST_F(Download, OnlineAndResumeWakeWaitingDownloads) {
  open();
  // An hour's wait, so finishing within the test proves that Online, and not the timer, woke the
  // download.
  answering({.Kind = store::kLinkBusy, .Reason = 1, .After = 3600});
  store::FileLink k = card(1000);
  std::string id = start(k);
  auto ev = settled(id);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Error, "busy");
  serving();
  getter.e->Online();
  ev = getter.events->waitState(id, "done");
  ASSERT_TRUE(ev);
  EXPECT_EQ(readFile(dir.file("got.bin")), plan->data);

  // The same wait under the other busy reason, this time ended by Resume.
  answering({.Kind = store::kLinkBusy, .Reason = 2, .After = 3600});
  store::FileLink k2 = card(1000, 7);
  std::string id2 = start(k2, "two");
  ev = settled(id2);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Error, "wifi");
  serving();
  // The first attempt logged a "connecting" event too, which would match below before Resume had
  // done anything.
  getter.events->clear();
  ASSERT_TRUE(getter.e->Resume(id2).ok());
  ev = getter.events->waitFor([&](const Event& e) { return e.Offer == id2 && e.State == "connecting"; });
  ASSERT_TRUE(ev);
  // The old "wifi" must not linger on a new attempt.
  EXPECT_EQ(ev->Error, "");
  EXPECT_TRUE(getter.events->waitState(id2, "done"));
  // A finished download is not made again.
  EXPECT_EQ(*getter.e->Download(kRoom, 5, kSeederDev, k2, dir.file("x"), dir.file("y")), id2);
  // Two gets for each of the two downloads: one answered busy, one accepted. The repeated Download
  // call added none.
  EXPECT_EQ(seeder->signals().size(), 4u);
}

TEST_F(Download, ARelayedDownloadHoldsBackDuringACall) {
  open();
  {
    std::lock_guard lock(w->mu);
    // The cap that applies during a call. It is set before the transfer because the relay's terms
    // are handed out when the session opens.
    w->terms.CallKbps = 1000;
  }
  // Already in a call when the download begins, so the pace holds from the start.
  getter.host->inCall = true;
  store::FileLink k = card(6 * kChunk);
  serving();
  auto began = std::chrono::steady_clock::now();
  std::string id = start(k);
  ASSERT_TRUE(getter.events->waitState(id, "done"));
  // Five chunks paced at 1000 KiB/s take 1.2 s at least.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1100ms);
  EXPECT_TRUE(getter.events->waitFor([&](const Event& e) { return e.Offer == id && e.State == "running" && e.Slow; }, 1s));
}

TEST_F(Download, AnswersFromAnotherDeviceAreDropped) {
  open();
  auto third = std::make_shared<rogue>(w, 3);
  w->add(3, third, "eve");
  // Before the seeder's deny, a third device accepts the same session.
  seeder->answer = [&](const store::CallPeer&, const store::LinkSignal& s) -> std::optional<store::LinkSignal> {
    if (s.Kind != store::kLinkGet) return std::nullopt;
    // The accept carries the right session and goes out before the seeder's deny, so the sender's
    // device number is the one thing that tells it apart.
    EXPECT_TRUE(third->send(kGetterDev, third->accept(s), base::SystemClock().NowMs()).ok());
    return store::LinkSignal{.Offer = s.Offer, .Session = s.Session, .Kind = store::kLinkDeny, .Reason = 1};
  };
  std::string id = start(card(1000));
  auto ev = settled(id);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->State, "failed");
  // The code comes from the seeder's reason 1, so the attempt was still waiting for the right
  // device when the deny came.
  EXPECT_EQ(ev->Error, "member");
  // Had the other accept been taken, the getter would have gone on to open a relay.
  EXPECT_EQ(w->relayOpens.load(), 0);
  third->stop();
}

}  // namespace
}  // namespace velmora::xfer
