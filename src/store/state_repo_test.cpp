/*
 * Checks the repository that newStateRepo lays over an in-memory State, where paging, drafts,
 * outbox and history are all answered from that one object. Changes are made through the Repo and
 * then read back through it or directly in the State. A save callback handed in at construction
 * stands for the disk: it can be told to fail, which shows whether an operation undoes its change
 * when nothing could be stored. Room 1 is used in most cases and other rooms appear where
 * separation or ordering matters.
 */
#include "store/state_repo.h"

#include <gtest/gtest.h>

namespace velmora::store {
namespace {

// Member order matters: repo is built last, from st and a lambda that holds this, and destroyed
// first. Because of the captured pointer a Fixture must stay where it was created, neither copied
// nor moved.
struct Fixture {
  State st;
  int saves = 0;
  bool failSave = false;
  std::unique_ptr<Repo> repo = newStateRepo(st, [this](const State&) -> base::Status {
    ++saves;
    if (failSave) return base::Error::New("disk full");
    return base::Status::Ok();
  });

  // ASSERT_TRUE needs a function returning void. A rejected line, such as a repeated ID, is
  // recorded as a failure and ends this helper, not the test that called it.
  void lines(uint64_t room, std::initializer_list<std::pair<uint64_t, int64_t>> idsAndTimes) {
    for (auto [id, t] : idsAndTimes) ASSERT_TRUE(st.addLine(room, Line{.ID = id, .Time = t}));
  }
  static std::vector<uint64_t> ids(const std::vector<Line>& ls) {
    std::vector<uint64_t> out;
    for (const Line& l : ls) out.push_back(l.ID);
    return out;
  }
  // A queued record has no message ID yet, so its Key is what Get, Accept and Delete look it up
  // by.
  static OutboxRecord rec(uint64_t room, std::string key) {
    return OutboxRecord{.Room = room, .Line = Line{.Own = true, .Status = "queued", .Key = std::move(key)}};
  }
};

using Ids = std::vector<uint64_t>;

TEST(StateRepo, Paging) {
  Fixture f;
  f.lines(1, {{10, 0}, {20, 0}, {30, 0}, {40, 0}});
  // Each got is computed while the table is being filled, so all the reads have run before the
  // first check. Pages come back oldest first, even when they are counted from the newest end.
  struct Case {
    const char* name;
    base::Result<std::vector<Line>> got;
    Ids want;
  } cases[] = {
      {"Last 0", f.repo->Last(1, 0), {10, 20, 30, 40}},
      {"Last -1", f.repo->Last(1, -1), {10, 20, 30, 40}},
      {"Last 9", f.repo->Last(1, 9), {10, 20, 30, 40}},
      {"Last 2", f.repo->Last(1, 2), {30, 40}},
      {"Before 0", f.repo->Before(1, 40, 0), {}},
      {"Before held", f.repo->Before(1, 30, 2), {10, 20}},
      {"Before absent", f.repo->Before(1, 35, 1), {30}},
      {"After 0", f.repo->After(1, 10, 0), {20, 30, 40}},
      {"After held", f.repo->After(1, 20, 1), {30}},
      {"After absent", f.repo->After(1, 15, 2), {20, 30}},
      {"no room", f.repo->Last(9, 0), {}},
  };
  // A limit of 0 means no limit for Last and After, but an empty page for Before. The anchor need
  // not exist: Before 35 with limit 1 gives 30, and After 15 with limit 2 gives 20 and 30.
  for (auto& c : cases) {
    ASSERT_TRUE(c.got.ok()) << c.name;
    EXPECT_EQ(Fixture::ids(*c.got), c.want) << c.name;
  }
  // An unknown ID is a successful result with Found false, not an error.
  auto found = f.repo->Line(1, 30);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->Found);
  EXPECT_FALSE(f.repo->Line(1, 31)->Found);
}

TEST(StateRepo, ExpireTakesOnlyTheLeadingRun) {
  Fixture f;
  f.lines(1, {{1, 100}, {2, 900}, {3, 100}});
  auto gone = f.repo->Expire(1, 500);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(*gone, Ids{1});
  EXPECT_EQ(Fixture::ids(*f.repo->Last(1, 0)), (Ids{2, 3}));
  EXPECT_TRUE(f.repo->Expire(1, 500)->empty());
}

TEST(StateRepo, DraftsCursorsAndClearRoom) {
  Fixture f;
  f.lines(1, {{1, 0}});
  ASSERT_TRUE(f.repo->SetDraft(1, Draft{.Text = "hi"}).ok());
  ASSERT_TRUE(f.repo->SetReadCursor(1, 1).ok());
  ASSERT_TRUE(f.repo->Put(Fixture::rec(1, "k")).ok());
  // Clearing a room empties its history alone; the draft, read cursor and queued record set above
  // must survive.
  ASSERT_TRUE(f.repo->ClearRoom(1).ok());
  EXPECT_TRUE(f.repo->Last(1, 0)->empty());
  EXPECT_EQ(f.repo->Draft(1)->Text, "hi");
  EXPECT_EQ(*f.repo->ReadCursor(1), 1u);
  EXPECT_EQ(f.repo->List(1).size(), 1u);
  // A draft holding nothing but a cursor position counts as empty, so storing it removes the
  // earlier one and the cursor value 3 is not kept either.
  ASSERT_TRUE(f.repo->SetDraft(1, Draft{.Cursor = 3}).ok());
  EXPECT_EQ(*f.repo->Draft(1), Draft{});
  EXPECT_TRUE(f.repo->Drafts()->empty());
}

TEST(StateRepo, OutboxOperations) {
  Fixture f;
  ASSERT_TRUE(f.repo->Put(Fixture::rec(10, "a")).ok());
  ASSERT_TRUE(f.repo->Put(Fixture::rec(3, "b")).ok());
  ASSERT_TRUE(f.repo->Put(Fixture::rec(10, "c")).ok());
  // Same room and key as the first record, so this Put replaces it in place instead of adding a
  // third record to room 10.
  OutboxRecord changed = Fixture::rec(10, "a");
  changed.Tries = 2;
  ASSERT_TRUE(f.repo->Put(changed).ok());
  std::vector<std::string> keys;
  // Room 0 asks for the records of all rooms.
  for (const auto& r : f.repo->List(0)) keys.push_back(std::to_string(r.Room) + r.Line.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"3b", "10a", "10c"})) << "rooms ascending; a re-put keeps its place";
  OutboxRecord got;
  ASSERT_TRUE(f.repo->Get(10, "a", got));
  EXPECT_EQ(got.Tries, 2);
  EXPECT_FALSE(f.repo->Get(10, "zz", got));

  EXPECT_TRUE(f.repo->Accept(10, "zz", Line{.ID = 1}).Is(errNoSuchQueued));
  EXPECT_TRUE(f.repo->Delete(3, "zz").Is(errNoSuchQueued));
  // Accept moves a message: the record leaves the outbox, two down to one, and the line with its
  // final ID enters the history.
  ASSERT_TRUE(f.repo->Accept(10, "a", Line{.ID = 7, .Status = "sent", .Key = "a"}).ok());
  EXPECT_EQ(f.repo->List(10).size(), 1u);
  EXPECT_EQ(Fixture::ids(*f.repo->Last(10, 0)), Ids{7});
  ASSERT_TRUE(f.repo->Delete(3, "b").ok());
  EXPECT_EQ(f.st.Pending.count(3), 0u) << "an emptied room has no entry";
}

TEST(StateRepo, FailedSavesChangeNothing) {
  Fixture f;
  ASSERT_TRUE(f.repo->Put(Fixture::rec(1, "a")).ok());
  ASSERT_TRUE(f.repo->SetDraft(1, Draft{.Text = "typing"}).ok());
  State before = f.st;
  f.failSave = true;
  EXPECT_FALSE(f.repo->Put(Fixture::rec(1, "b")).ok());
  // Room 2 has no outbox yet, so undoing this Put covers a room that the failed call would have
  // been first to fill.
  EXPECT_FALSE(f.repo->Put(Fixture::rec(2, "c")).ok());
  EXPECT_FALSE(f.repo->Accept(1, "a", Line{.ID = 5}).ok());
  EXPECT_FALSE(f.repo->Delete(1, "a").ok());
  // The flag asks for the room's draft to be cleared along with queuing, so a failed save has to
  // bring back both parts.
  EXPECT_FALSE(f.repo->Enqueue(Fixture::rec(1, "d"), true).ok());
  EXPECT_EQ(f.st, before) << "records, history and the draft are as they were";
  f.failSave = false;
  ASSERT_TRUE(f.repo->Enqueue(Fixture::rec(1, "f"), false).ok());
  EXPECT_EQ(f.st.Drafts.at(1).Text, "typing") << "a forward or a shared file leaves the draft alone";
  ASSERT_TRUE(f.repo->Enqueue(Fixture::rec(1, "d"), true).ok());
  EXPECT_TRUE(f.st.Drafts.empty()) << "the draft being sent goes with its message";
}

// Writes and receipts that this repository can't hold fail with errNotSupported, while pinned
// lines and index progress give an empty success, so callers can read those without a special
// case.
TEST(StateRepo, UnsupportedOperations) {
  Fixture f;
  EXPECT_TRUE(f.repo->ApplyMutation(Mutation{}).error().Is(errNotSupported));
  EXPECT_TRUE(f.repo->SetReceipt(1, Receipt{}).error().Is(errNotSupported));
  EXPECT_TRUE(f.repo->Receipts(1).error().Is(errNotSupported));
  EXPECT_TRUE(f.repo->Pinned(1)->empty());
  EXPECT_EQ(*f.repo->IndexProgress(), IndexProgress{});
}

TEST(StateRepo, FindFile) {
  Fixture f;
  ASSERT_TRUE(f.st.addLine(2, Line{.ID = 5}));
  // Both rooms hold a line with ID 5, but this one has a file. The search goes by the line's ID,
  // not the attachment's ID 1, and passes over the match in room 2.
  ASSERT_TRUE(f.st.addLine(3, Line{.ID = 5, .File = Attachment{.ID = 1}}));
  auto found = f.repo->FindFile(5);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->Found);
  EXPECT_EQ(found->Room, 3u);
  EXPECT_FALSE(f.repo->FindFile(6)->Found);
}

}  // namespace
}  // namespace velmora::store
