/*
 * Tests the encrypted state file first, then the account layer that adds a lock file and a history
 * database beside it. Each test works in its own temporary directory and most lower the Argon2
 * cost for their duration. Failures are staged by swapping the shared file writer, by damaging
 * files between two opens, or by forking a second process that tries the same account. The account
 * tests follow one pattern: create or save, close, reopen, then check what survived and which
 * files remain.
 */
#include "store/vault.h"

#include <argon2.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "store/account.h"
#include "store/account_files.h"
#include "store/db_repo.h"
#include "store/migrate.h"

namespace velmora::store {
namespace {

namespace fs = std::filesystem;

// Declared before any account in a test, so it is destroyed after them and the directory is
// removed once their files are closed.
struct TempDir {
  fs::path dir;
  TempDir() {
    // Memory-backed when the machine has it, so the database's flushes don't wait for a disk.
    std::string tmpl = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/velmora-vault-XXXXXX");
    // mkdtemp replaces the six X characters in the buffer itself, which is why the template is a
    // writable string.
    dir = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(dir); }
  std::string file(const std::string& name) const { return (dir / name).string(); }
};

// Cheap derivation for the tests that don't check the cost itself.
struct CheapArgon2 {
  // Initialised before the constructor body lowers the cost, so it holds the previous values. The
  // destructor restores them even when an ASSERT leaves the test early.
  Argon2Cost saved = argon2Cost();
  // One pass over 64 KiB in two lanes; Argon2 requires at least 8 KiB per lane, so 16 would be the
  // floor here.
  CheapArgon2() { setArgon2CostForTests({1, 64, 2}); }
  ~CheapArgon2() { setArgon2CostForTests(saved); }
};

// The view doesn't own its bytes. The callers pass string literals, which live as long as the
// program.
base::BytesView pass(std::string_view s) { return base::AsBytes(s); }

TEST(Argon2, LibraryBindingMatchesRfc9106) {
  // RFC 9106, section 5.3 (Argon2id, t=3, m=32 KiB, p=4, with secret and associated data).
  uint8_t pwd[32], salt[16], secret[8], ad[12], out[32];
  std::fill(std::begin(pwd), std::end(pwd), 0x01);
  std::fill(std::begin(salt), std::end(salt), 0x02);
  std::fill(std::begin(secret), std::end(secret), 0x03);
  std::fill(std::begin(ad), std::end(ad), 0x04);
  // The context interface is used directly because the raw hash call in deriveKey has no place for
  // a secret or associated data. Zeroing it also leaves the allocator callbacks unset, so the
  // library uses its own.
  argon2_context ctx{};
  ctx.out = out;
  ctx.outlen = sizeof out;
  ctx.pwd = pwd;
  ctx.pwdlen = sizeof pwd;
  ctx.salt = salt;
  ctx.saltlen = sizeof salt;
  ctx.secret = secret;
  ctx.secretlen = sizeof secret;
  ctx.ad = ad;
  ctx.adlen = sizeof ad;
  ctx.t_cost = 3;
  ctx.m_cost = 32;
  ctx.lanes = 4;
  ctx.threads = 4;
  ctx.version = ARGON2_VERSION_13;
  ASSERT_EQ(argon2id_ctx(&ctx), ARGON2_OK);
  EXPECT_EQ(base::Hex(base::BytesView(out, sizeof out)),
            "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// Has to run without CheapArgon2. The cost isn't stored in the vault file, so a change to these
// defaults would lock users out of existing files; 65536 KiB is 64 MiB.
TEST(Argon2, ProgramCostIsTheStoredOne) {
  Argon2Cost c = argon2Cost();
  EXPECT_EQ(c.Passes, 3u);
  EXPECT_EQ(c.MemoryKiB, 65536u);
  EXPECT_EQ(c.Lanes, 2u);
  // One real derivation at the full cost, so the binding is known to work with it.
  auto key = deriveKey(pass("пароль"), base::Bytes(16, 7));
  ASSERT_TRUE(key.ok());
  auto again = deriveKey(pass("пароль"), base::Bytes(16, 7));
  EXPECT_EQ(*key, *again);
}

TEST(Vault, SaveOpenAndFormats) {
  CheapArgon2 cheap;
  TempDir t;
  // The acc directory doesn't exist yet, so the first Save has to create it, with access for the
  // owner alone.
  std::string p = t.file("acc/state.bin");
  State st;
  st.Server = "h:1";
  st.Username = "ann";
  auto v = NewVault(p, pass("secret"));
  ASSERT_TRUE(v.ok());
  ASSERT_TRUE(v->Save(st).ok());
  EXPECT_EQ(fs::status(t.file("acc")).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(p + ".tmp"));
  auto opened = OpenVault(p, pass("secret"));
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  EXPECT_EQ(opened->second.Username, "ann");
  EXPECT_EQ(opened->first.format(), 1);
  EXPECT_TRUE(OpenVault(p, pass("wrong")).error().Is(errWrongPassphrase));

  // Format 2: magic first, and the State must say so.
  st.Format = 2;
  // Format is held twice, in the Vault and in the sealed State, and both have to be raised for the
  // file to open again.
  v->setFormat(2);
  ASSERT_TRUE(v->Save(st).ok());
  auto bytes = readFile(p);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(base::AsString(base::BytesView(*bytes).first(8)), "VELMORA2");
  EXPECT_EQ(OpenVault(p, pass("secret"))->first.format(), 2);
  // The two mismatches follow: first magic outside with format 0 inside, then no magic with format
  // 2 inside. Both files decrypt correctly and are refused at the later comparison.
  State one = st;
  one.Format = 0;
  ASSERT_TRUE(v->Save(one).ok());
  EXPECT_TRUE(OpenVault(p, pass("secret")).error().Is(errWrongPassphrase)) << "magic without format 2";
  v->setFormat(1);
  ASSERT_TRUE(v->Save(st).ok());
  EXPECT_TRUE(OpenVault(p, pass("secret")).error().Is(errWrongPassphrase)) << "format 2 without magic";
}

TEST(Vault, DamagedFiles) {
  CheapArgon2 cheap;
  TempDir t;
  std::string p = t.file("state.bin");
  auto v = NewVault(p, pass("x"));
  ASSERT_TRUE(v.ok());
  ASSERT_TRUE(v->Save(State{}).ok());
  base::Bytes good = *readFile(p);
  base::Bytes flipped = good;
  // The last byte belongs to the authentication tag, so the length is right and only the
  // decryption can notice the change.
  flipped.back() ^= 1;
  base::Bytes magicShort = base::ToBytes("VELMORA2");
  // 47 bytes less the 8 of the magic leave 39, the same as the plain 39-byte case: too short even
  // for salt and nonce.
  magicShort.resize(47, 0);
  for (const base::Bytes& bad : {base::Bytes(39, 0), magicShort, flipped}) {
    EXPECT_TRUE(openVault(p, bad, pass("x")).error().Is(errWrongPassphrase));
  }
  // A missing file fails while being read, before any key is derived, so the test doesn't expect
  // errWrongPassphrase here.
  EXPECT_FALSE(OpenVault(t.file("missing.bin"), pass("x")).ok());
}

TEST(Vault, FailedWriteKeepsTheOldFile) {
  CheapArgon2 cheap;
  TempDir t;
  std::string p = t.file("state.bin");
  auto v = NewVault(p, pass("x"));
  ASSERT_TRUE(v->Save(State{.Username = "old"}).ok());
  // The writer is shared by the whole process, so it is saved here and put back before the file is
  // read; otherwise later tests would fail to write.
  WriteFileFunc saved = writeFileAtomic();
  writeFileAtomic() = [](const std::string&, base::BytesView) -> base::Status { return base::Error::New("disk full"); };
  EXPECT_FALSE(v->Save(State{.Username = "new"}).ok());
  writeFileAtomic() = saved;
  EXPECT_EQ(OpenVault(p, pass("x"))->second.Username, "old");
}

TEST(Vault, RekeyChangesSaltAndKey) {
  CheapArgon2 cheap;
  TempDir t;
  std::string p = t.file("state.bin");
  auto v = NewVault(p, pass("old"));
  ASSERT_TRUE(v->Save(State{}).ok());
  base::Bytes before = *readFile(p);
  // Changes the key in memory. Until the Save below, the file on disk still opens with the old
  // passphrase.
  ASSERT_TRUE(v->Rekey(pass("new")).ok());
  ASSERT_TRUE(v->Save(State{}).ok());
  base::Bytes after = *readFile(p);
  // The vault is in format 1, with no magic, so the salt is the first 16 bytes of the file.
  EXPECT_FALSE(std::equal(before.begin(), before.begin() + 16, after.begin())) << "a new salt";
  EXPECT_TRUE(OpenVault(p, pass("old")).error().Is(errWrongPassphrase));
  EXPECT_TRUE(OpenVault(p, pass("new")).ok());
}

// Cuts the last extension from the final path element. A dot in a directory name doesn't count,
// with either kind of slash, so "/a.b/state" stays whole; "x.tar.gz" loses just ".gz", and
// ".hidden" becomes empty because its one dot comes first.
TEST(AccountFiles, Names) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {{"/a/state.bin", "/a/state"}, {"/a.b/state", "/a.b/state"}, {"x.tar.gz", "x.tar"},
               {"dir\\name", "dir\\name"}, {"c:\\a.d\\f", "c:\\a.d\\f"}, {".hidden", ""}};
  for (const auto& c : cases) EXPECT_EQ(base(c.path), c.want) << c.path;
}

TEST(AccountFiles, SecondHolderIsRefusedWithTheHolderLine) {
  TempDir t;
  std::string p = t.file("acc/state.bin");
  auto first = acquire(p);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  base::Bytes lockText = *readFile(t.file("acc/state.lock"));
  std::string holder(base::AsString(lockText));
  EXPECT_NE(holder.find(", pid " + std::to_string(::getpid()) + "\n"), std::string::npos) << holder;

  // The lock also excludes a second holder inside the same process, not just other programs.
  auto second = acquire(p);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().Is(ErrAccountLocked));
  EXPECT_NE(second.error().Text().find("client: the account is open in another program ("), std::string::npos);

  // Another process sees the same refusal.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  // The child reports one letter through the pipe and leaves by _exit, so it runs neither the
  // parent's destructors nor the rest of the test run.
  if (pid == 0) {
    auto r = acquire(p);
    char c = (!r.ok() && r.error().Is(ErrAccountLocked)) ? 'L' : 'x';
    (void)::write(fds[1], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(c, 'L');

  // The child has been waited for, so no descriptor it inherited is still open when the lock is
  // given up.
  first->Close();
  EXPECT_TRUE(acquire(p).ok()) << "closing releases the lock";
}

// Directory iteration has no fixed order; sorting lets the result be compared with a literal list.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Account, DatabaseAccountLockRekeyAndErase) {
  CheapArgon2 cheap;
  TempDir t;
  std::string p = t.file("acc/state.bin");
  auto a = CreateAccount(p, pass("old"), State{.Username = "ann"});
  ASSERT_TRUE(a.ok()) << a.error().Text();
  EXPECT_EQ((*a)->Format(), 2);
  EXPECT_TRUE((*a)->Warning().empty());
  // The outer star unwraps the Result and yields whether the line was new; a duplicate would give
  // false here.
  ASSERT_TRUE(*(*a)->Repo()->AddLine(3, Line{.ID = 1, .From = "ann", .Text = "kept"}));
  EXPECT_TRUE(CreateAccount(p, pass("old"), State{}).error().Is(ErrAccountLocked));

  // A second process is refused with the holder's line in the text.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  // The child sends the whole error text, which is longer than one letter, so the parent reads
  // until the pipe ends.
  if (pid == 0) {
    auto r = openAccount(p, pass("old"));
    std::string msg = r.ok() ? "opened" : r.error().Text();
    (void)::write(fds[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string msg;
  char buf[256];
  // The loop stops when read returns 0, which needs every write end closed: the parent has closed
  // its own above, and the child's goes when it exits.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, size_t(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  // rfind with position 0 can match only at the start, so this checks the prefix. The closing
  // bracket after the pid in the next check shows the holder's line is embedded without its
  // newline.
  EXPECT_EQ(msg.rfind("client: the account is open in another program (", 0), 0u) << msg;
  EXPECT_NE(msg.find(", pid " + std::to_string(::getpid()) + ")"), std::string::npos) << msg;

  // No Save is called after this, yet the old passphrase is refused on reopening: unlike
  // Vault::Rekey, the account's version also stores the result.
  ASSERT_TRUE((*a)->Rekey(pass("new")).ok());
  ASSERT_TRUE((*a)->Close().ok());
  EXPECT_TRUE(openAccount(p, pass("old")).error().Is(errWrongPassphrase));
  auto again = openAccount(p, pass("new"));
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ((*again)->Format(), 2);
  EXPECT_EQ((*again)->State().Username, "ann");
  ASSERT_EQ((*again)->Repo()->Last(3, 0)->size(), 1u);
  EXPECT_TRUE((*again)->Check().ok());
  ASSERT_TRUE((*again)->Erase().ok());
  // The lock file and database go as well as the state file; the directory itself remains, or
  // listing it would throw.
  EXPECT_EQ(filesIn(t.file("acc")), std::vector<std::string>{}) << "erase leaves nothing behind";
}

TEST(Account, FailedRekeyLeavesTheOldPassphrase) {
  CheapArgon2 cheap;
  TempDir t;
  std::string p = t.file("state.bin");
  auto a = CreateAccount(p, pass("old"), State{.Username = "ann"});
  ASSERT_TRUE(a.ok()) << a.error().Text();
  WriteFileFunc saved = writeFileAtomic();
  writeFileAtomic() = [](const std::string&, base::BytesView) -> base::Status { return base::Error::New("disk full"); };
  // The new key has been derived when the write fails, so the account must return to the old one.
  // If it kept the new key, the next ordinary save would silently switch the file to a passphrase
  // the user was told had failed.
  EXPECT_FALSE((*a)->Rekey(pass("new")).ok());
  writeFileAtomic() = saved;
  // The next ordinary save still writes under the old passphrase.
  (*a)->State().Username = "ann2";
  ASSERT_TRUE((*a)->Save((*a)->State()).ok());
  ASSERT_TRUE((*a)->Close().ok());
  EXPECT_TRUE(openAccount(p, pass("new")).error().Is(errWrongPassphrase));
  auto again = openAccount(p, pass("old"));
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ((*again)->State().Username, "ann2");
}

TEST(Account, MissingHistoryFileOpensEmptyAndSaysSo) {
  CheapArgon2 cheap;
  TempDir t;
  std::string p = t.file("state.bin");
  {
    auto a = CreateAccount(p, pass("x"), State{});
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(*(*a)->Repo()->AddLine(1, Line{.ID = 1, .Text = "lost"}));
    ASSERT_TRUE((*a)->Close().ok());
  }
  // The account was closed at the end of the block above, so the database is removed while nothing
  // has it open.
  ASSERT_TRUE(removeDB(t.file("state.db")).ok());
  auto a = openAccount(p, pass("x"));
  ASSERT_TRUE(a.ok()) << a.error().Text();
  EXPECT_EQ((*a)->Format(), 2);
  EXPECT_EQ((*a)->Warning(), kHistoryFileMissing);
  EXPECT_TRUE((*a)->Repo()->Last(1, 0)->empty());
  ASSERT_TRUE((*a)->Close().ok());
  // The previous open left a usable empty database behind, so this one finds nothing missing.
  auto b = openAccount(p, pass("x"));
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE((*b)->Warning().empty()) << "said once, at the open that found it missing";
}

// An empty database file beside a log is damaged, not missing: the account opens with an empty
// history and the same warning, and every file stays as it was found.
TEST(Account, EmptyHistoryFileBesideALogIsLeftAsFound) {
  CheapArgon2 cheap;
  TempDir t;
  std::string p = t.file("state.bin");
  {
    auto a = CreateAccount(p, pass("x"), State{});
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(*(*a)->Repo()->AddLine(1, Line{.ID = 1, .Text = "kept somewhere"}));
    ASSERT_TRUE((*a)->Close().ok());
  }
  // Any recognisable nonempty content would do for the log; the database's own bytes are at hand
  // and are compared again at the end.
  base::Bytes log = *readFile(t.file("state.db"));
  ASSERT_FALSE(log.empty());
  fs::resize_file(t.file("state.db"), 0);
  ASSERT_TRUE(writeFileAtomic()(t.file("state.db-wal"), log).ok());
  // A backup left from an earlier move. It might be the last copy of the history, so an open that
  // finds damage must not tidy it away.
  ASSERT_TRUE(writeFileAtomic()(t.file("state.v1.bak"), base::AsBytes(std::string_view("old"))).ok());

  auto a = openAccount(p, pass("x"));
  ASSERT_TRUE(a.ok()) << a.error().Text();
  EXPECT_EQ((*a)->Warning(), kHistoryFileMissing);
  EXPECT_TRUE((*a)->Repo()->Last(1, 0)->empty());
  // Writes work for the length of this open, but go somewhere other than the damaged file, whose
  // size is checked to be still 0 after closing.
  ASSERT_TRUE(*(*a)->Repo()->AddLine(1, Line{.ID = 2, .Text = "this run only"}));
  EXPECT_EQ((*a)->Repo()->Last(1, 0)->size(), 1u);
  ASSERT_TRUE((*a)->Close().ok());

  EXPECT_EQ(fs::file_size(t.file("state.db")), 0u);
  EXPECT_EQ(*readFile(t.file("state.db-wal")), log);
  EXPECT_TRUE(fs::exists(t.file("state.v1.bak")));
  // Unlike a missing file, which is replaced and mentioned once, the damage is left in place and
  // so is reported at each open.
  auto again = openAccount(p, pass("x"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->Warning(), kHistoryFileMissing) << "still damaged, still said";
}

TEST(Account, FormatOneAccountIsMovedIntoTheDatabase) {
  CheapArgon2 cheap;
  TempDir t;
  std::string p = t.file("state.bin");
  auto v = NewVault(p, pass("x"));
  State st;
  st.Username = "ann";
  // The lines are out of ID order on purpose, and both have to arrive in the database.
  st.History[1] = {Line{.ID = 2, .From = "a", .Text = "second"}, Line{.ID = 1, .From = "a", .Text = "first"}};
  // Room is left at 0; init takes it from the map key when the vault is opened, which lets List(1)
  // find the record.
  st.Pending[1] = {OutboxRecord{.Line = Line{.Own = true, .Text = "waiting", .Status = "queued", .Key = "k1"}}};
  st.Drafts[1] = Draft{.Text = "half written"};
  st.Read[1] = 1;
  // Marks the cursors as already seeded, so init leaves Read as given and the cursor checked below
  // is the one that was moved.
  st.ReadInit = true;
  ASSERT_TRUE(v->Save(st).ok());
  auto a = openAccount(p, pass("x"));
  ASSERT_TRUE(a.ok()) << a.error().Text();
  EXPECT_EQ((*a)->Format(), 2);
  EXPECT_TRUE((*a)->Warning().empty()) << (*a)->Warning();
  Repo& r = *(*a)->Repo();
  EXPECT_EQ(r.Last(1, 0)->size(), 2u);
  EXPECT_EQ(r.List(1).at(0).Line.Key, "k1");
  EXPECT_EQ(r.Draft(1)->Text, "half written");
  EXPECT_EQ(*r.ReadCursor(1), 1u);
  // Once moved, the lines are dropped from the State, so later saves of the state file no longer
  // carry the history.
  EXPECT_TRUE((*a)->State().History.empty());
  EXPECT_EQ((*a)->State().Format, 2);
  // The backup and the temporary database exist only while the move is under way; neither may
  // remain after success.
  EXPECT_FALSE(fs::exists(t.file("state.v1.bak")));
  EXPECT_FALSE(fs::exists(t.file("state.db.tmp")));
  auto bytes = readFile(p);
  EXPECT_EQ(base::AsString(base::BytesView(*bytes).first(8)), "VELMORA2");
  EXPECT_TRUE(openAccount(p, pass("x")).error().Is(ErrAccountLocked));
  ASSERT_TRUE((*a)->Close().ok());
  // A closed account refuses to save, since it no longer holds the lock and another program may
  // have the files.
  EXPECT_TRUE((*a)->Save(st).Is(errAccountClosed));
  auto again = openAccount(p, pass("x"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->Repo()->Last(1, 0)->size(), 2u);
}

TEST(Account, FailedMoveOpensOnTheStateFileWithAWarningAndRetries) {
  CheapArgon2 cheap;
  TempDir t;
  std::string p = t.file("state.bin");
  auto v = NewVault(p, pass("x"));
  State st;
  st.History[1] = {Line{.ID = 1, .From = "a", .Text = "old"}};
  ASSERT_TRUE(v->Save(st).ok());
  WriteFileFunc saved = writeFileAtomic();
  // Fails for the backup alone and passes other writes on, so the move breaks partway through. The
  // lambda refers to the local saved and must be replaced before this test returns.
  writeFileAtomic() = [&](const std::string& path, base::BytesView b) -> base::Status {
    if (path.ends_with(".v1.bak")) return base::Error::New("disk full");
    return saved(path, b);
  };
  auto a = openAccount(p, pass("x"));
  // Restored ahead of the ASSERT, which could otherwise leave the test with the failing writer
  // installed.
  writeFileAtomic() = saved;
  ASSERT_TRUE(a.ok()) << a.error().Text();
  // A failed move is not a failed open: the account runs on the old state file, its history
  // intact, and the warning ends with the writer's own error text.
  EXPECT_EQ((*a)->Format(), 1);
  EXPECT_EQ((*a)->Warning(), "Перенос истории в новое хранилище не удался, повторим при следующем входе: disk full");
  EXPECT_EQ((*a)->Repo()->Last(1, 0)->size(), 1u);
  // Both operations need the database, so on a format 1 account they are refused, each with its
  // own error.
  EXPECT_TRUE((*a)->Reindex(nullptr).Is(errNotSupported));
  EXPECT_TRUE((*a)->Downgrade().error().Is(errOldFormat));
  EXPECT_EQ(filesIn(t.dir), (std::vector<std::string>{"state.bin", "state.lock"})) << "no half-made database stays";
  ASSERT_TRUE((*a)->Close().ok());

  auto again = openAccount(p, pass("x"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->Format(), 2) << "the next open moves it";
  EXPECT_EQ((*again)->Repo()->Last(1, 0)->size(), 1u);
  ASSERT_TRUE((*again)->Erase().ok());
  EXPECT_EQ(filesIn(t.dir), std::vector<std::string>{});
}

TEST(Account, DowngradeKeepsTheNewestLinesAndTheNextOpenMovesAgain) {
  CheapArgon2 cheap;
  TempDir t;
  std::string p = t.file("state.bin");
  auto a = CreateAccount(p, pass("x"), State{.Username = "ann"});
  ASSERT_TRUE(a.ok());
  Repo& r = *(*a)->Repo();
  // One transaction for the long room.
  State many;
  // IDs 1 to 2501, each marked edited and the last also deleted, which gives the downgrade more
  // than the state file can hold.
  for (uint64_t i = 1; i <= 2501; ++i) {
    many.History[7].push_back(
        Line{.ID = i, .Time = int64_t(i), .From = "b", .Text = "line", .Edited = true, .Deleted = i == 2501});
  }
  // importState works on the concrete database repository. Casting to a reference throws if the
  // account were running on another kind, so the test can't continue on the wrong one.
  ASSERT_TRUE(importState(*dynamic_cast<dbRepo*>(&r), many).ok());
  ASSERT_TRUE(*r.AddLine(9, Line{.ID = 1, .From = "c", .Text = "other room"}));
  ASSERT_TRUE(r.Put(OutboxRecord{.Room = 9, .Line = Line{.Own = true, .Status = "queued", .Key = "q"}}).ok());
  ASSERT_TRUE(r.SetDraft(7, Draft{.Text = "draft"}).ok());
  ASSERT_TRUE(r.SetReadCursor(7, 2400).ok());
  auto dropped = (*a)->Downgrade();
  ASSERT_TRUE(dropped.ok()) << dropped.error().Text();
  EXPECT_EQ(*dropped, 500);
  EXPECT_FALSE(fs::exists(t.file("state.db")));
  // Downgrade also closes the account. A save accepted now would overwrite the file just written
  // with an empty State.
  EXPECT_TRUE((*a)->Save(State{}).Is(errAccountClosed));

  // Opened as a plain vault, without the account layer, because openAccount would move it straight
  // back to format 2.
  auto old = OpenVault(p, pass("x"));
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(old->first.format(), 1);
  const State& s = old->second;
  EXPECT_EQ(s.Format, 0);
  EXPECT_TRUE(s.DBKey.empty());
  ASSERT_EQ(s.History.at(7).size(), 2000u);
  EXPECT_EQ(s.History.at(7).front().ID, 501u);
  // The edited mark is not kept in the downgraded file, although the line itself is.
  EXPECT_FALSE(s.History.at(7).front().Edited);
  EXPECT_EQ(s.Pending.at(9).at(0).Line.Key, "q");
  EXPECT_EQ(s.Drafts.at(7).Text, "draft");
  EXPECT_EQ(s.Read.at(7), 2400u);

  auto again = openAccount(p, pass("x"));
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ((*again)->Format(), 2);
  // The second move brings in what the state file held, so the 500 dropped lines don't return.
  EXPECT_EQ((*again)->Repo()->Last(7, 0)->size(), 2000u);
  EXPECT_EQ((*again)->Repo()->List(9).size(), 1u);
}

}  // namespace
}  // namespace velmora::store
