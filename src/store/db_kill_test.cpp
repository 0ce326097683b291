/*
 * Checks that lines reported as committed are still stored after the writing process is killed
 * with SIGKILL. In each round a forked child opens the database, adds lines and sends each id
 * through a pipe once AddLine has returned, while the parent collects ids, kills the child,
 * reopens the database and compares. The set of reported ids is kept across rounds, so a later
 * kill must not lose earlier lines either.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include "store/db_repo.h"
#include "store/db_test_fixture.h"

namespace velmora::store {
namespace {

// Writes lines from `first` on, one transaction each, and reports every id once it is committed;
// runs until it is killed.
[[noreturn]] void writeForever(const std::string& path, const base::Bytes& key, uint64_t first, int out) {
  auto r = dbRepo::open(path, key, dbLayer());
  if (!r.ok()) ::_exit(2);
  for (uint64_t id = first;; ++id) {
    auto added = (*r)->AddLine(1, Line{.ID = id, .Time = int64_t(id), .From = "w", .Text = "line " + std::to_string(id)});
    if (!added.ok() || !*added) ::_exit(3);
    if (::write(out, &id, sizeof id) != sizeof id) ::_exit(4);
  }
}

TEST(DBKill, CommittedLinesSurviveAKillAtAnyPoint) {
  dbtest::DB db;
  std::mt19937 rng(20261221);
  std::set<uint64_t> committed;
  uint64_t next = 1;
  for (int round = 0; round < 15; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      writeForever(db.path, db.key, next, fds[1]);
    }
    ::close(fds[1]);
    // Let it commit a random number of lines, then kill it somewhere inside its next ones.
    size_t want = rng() % 20 + 1, got = 0;
    uint64_t id = 0;
    while (got < want && ::read(fds[0], &id, sizeof id) == sizeof id) {
      committed.insert(id);
      ++got;
    }
    ::usleep(rng() % 3000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that hits an error leaves by _exit with 2, 3 or 4 and so fails here, with that code
    // in the message.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << WEXITSTATUS(status);
    while (::read(fds[0], &id, sizeof id) == sizeof id) committed.insert(id);
    ::close(fds[0]);
    ASSERT_GT(got, 0u);

    dbRepo& r = db.open();
    ASSERT_TRUE(r.check().ok()) << "round " << round;
    auto all = r.Last(1, 0);
    ASSERT_TRUE(all.ok());
    std::set<uint64_t> stored;
    for (const Line& l : *all) stored.insert(l.ID);
    for (uint64_t c : committed) ASSERT_TRUE(stored.count(c)) << "committed line " << c << " lost in round " << round;
    // Continues from what is stored, not from what was reported: a kill between the commit and the
    // pipe write leaves a stored line nobody reported. Using that id again would make AddLine
    // return false and the child exit with 3.
    next = *stored.rbegin() + 1;
    db.close();
  }
}

}  // namespace
}  // namespace velmora::store
