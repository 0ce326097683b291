/*
 * Checks that a crash during a send never leads to two messages under one key and iteration. A
 * forked child queues and delivers a message with a save callback that ends the process, either
 * before or after writing the state. The parent then starts a new client from the database and the
 * state file, which are all that carries over, delivers that message and a second one, and
 * compares what the server stored. The child's exit code tells whether it reached the save.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "store/db_repo.h"
#include "store/db_test_fixture.h"
#include "client/outbox.h"
#include "client/outbox_fixture.h"

namespace velmora::client {
namespace {

using namespace std::chrono_literals;

// The temporary stream is closed at the end of the statement, so the state is in the file before
// the child calls ::_exit, which flushes no streams.
void writeState(const std::string& path, const store::State& st) {
  std::ofstream(path, std::ios::trunc) << store::EncodeState(st);
}

// A state that does not decode fails the test but still returns an empty State, so the caller runs
// on.
store::State readState(const std::string& path) {
  std::stringstream ss;
  ss << std::ifstream(path).rdbuf();
  auto st = store::DecodeState(ss.str());
  EXPECT_TRUE(st.ok()) << st.error().Text();
  return st.ok() ? *st : store::State{};
}

class OutboxCrashTest : public OutboxTest {};

// The program dies inside the first state save of a send, before or after the record reached the
// file; started again from what is on disk, it never seals two messages with one key and nonce.
TEST_F(OutboxCrashTest, NoKeyAndNonceIsUsedTwiceAfterACrashBetweenSealAndSave) {
  for (bool written : {false, true}) {
    SCOPED_TRACE(written ? "the state reached the disk" : "the state did not reach the disk");
    // 48 hours of deduplication give SendOnce() a window of 24 hours, ample for the retry after
    // the restart.
    startServer(testserver::Options{.Features = proto::FeatureDedup, .DedupSecs = 48 * 3600});
    peer bob = start(registered("bob"));
    store::State aliceSt;
    proto::Room room;
    {
      peer alice = start(registered("alice"));
      auto r = alice->CreateRoom("r", false, {"bob"});
      ASSERT_TRUE(r.ok());
      room = *alice->Room(r->ID);
      std::lock_guard lock(alice->mu);
      aliceSt = alice->State();
    }
    ASSERT_TRUE(next(*bob, EventRoom));
    store::dbtest::DB db;
    std::string statePath = db.dir + "/state.json";
    writeState(statePath, aliceSt);

    // Only the forking thread exists in the child, so it opens its own repo and client and leaves
    // through ::_exit, which skips the destructors and the test framework of the parent.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto repo = store::dbRepo::open(db.path, db.key, store::dbLayer());
      // Codes 2 to 5 each name the step that went wrong; 0 comes only from the save callback.
      if (!repo.ok()) ::_exit(2);
      auto c = Client::NewWithRepo(
          std::make_shared<store::State>(aliceSt),
          [&](const store::State& st) {
            // When nothing is written, the file keeps the state from before the send, as if the
            // crash came just ahead of the save.
            if (written) writeState(statePath, st);
            ::_exit(0);
            return base::Status::Ok();
          },
          std::shared_ptr<store::Repo>(std::move(*repo)));
      if (!c.ok()) ::_exit(3);
      {
        // This client never connects, and Queue() refuses a room it does not know, so the room is
        // put in by hand.
        std::lock_guard lock((*c)->mu);
        (*c)->setRoomLocked(room);
      }
      if (!(*c)->Queue(room.ID, store::Content{.Text = "first"}, "k1").ok()) ::_exit(4);
      (void)(*c)->Deliver(room.ID, "k1");
      ::_exit(5);  // the send never saved
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    {
      auto repo = store::dbRepo::open(db.path, db.key, store::dbLayer());
      ASSERT_TRUE(repo.ok());
      auto c = Client::NewWithRepo(
          std::make_shared<store::State>(readState(statePath)),
          [&](const store::State& st) {
            writeState(statePath, st);
            return base::Status::Ok();
          },
          std::shared_ptr<store::Repo>(std::move(*repo)));
      ASSERT_TRUE(c.ok()) << c.error().Text();
      Client& alice = **c;
      ASSERT_TRUE(alice.Connect().ok());
      // The child queued k1, so its record comes from the database alone.
      auto [l1, e1] = alice.Deliver(room.ID, "k1");
      ASSERT_TRUE(e1.ok()) << e1.Text();
      ASSERT_TRUE(alice.Queue(room.ID, store::Content{.Text = "second"}, "k2").ok());
      auto [l2, e2] = alice.Deliver(room.ID, "k2");
      ASSERT_TRUE(e2.ok()) << e2.Text();
    }
    std::set<std::pair<uint64_t, uint32_t>> used;
    for (const proto::Message& m : stored(room.ID)) {
      // The insert fails on a pair seen before: (7, 0) and (7, 1) pass, (7, 0) twice does not.
      EXPECT_TRUE(used.insert({keyIDOf(m.Body), iterationOf(m.Body)}).second)
          << "key " << keyIDOf(m.Body) << " iteration " << iterationOf(m.Body) << " used twice";
    }
    // Exactly two pairs also shows that the first message was neither lost nor stored again under
    // another iteration.
    EXPECT_EQ(used.size(), 2u);
    EXPECT_EQ(waitReadable(*bob, room.ID, 2), (std::vector<std::string>{"first", "second"}));
  }
}

}  // namespace
}  // namespace velmora::client
