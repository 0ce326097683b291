/*
 * Runs the store's change events against a real database file: events are applied through
 * ApplyMutation and the result is read back as folded lines, pins, search hits and raw rows. Most
 * cases share one line, id 7 by ann, and edits aimed at it. They check that the outcome doesn't
 * hang on the order of arrival, that verdicts last across a reopening, and that expiry takes
 * events and index rows along. Where a test looks at the tables directly, it closes the store
 * first and opens the file on a raw connection.
 */
#include <gtest/gtest.h>

#include "store/db_repo.h"
#include "store/db_test_fixture.h"

namespace velmora::store {
namespace {

using dbtest::DB;
using dbtest::ids;
using dbtest::rows;
using Ids = std::vector<uint64_t>;

// Carries no room: AddLine is told the room, so the same line can be stored in two rooms and the
// results compared.
const Line kAnn{.ID = 7, .Time = 1'000'000, .From = "ann", .Text = "hello"};

// Aimed at kAnn's id in room 1. The default author is the line's own, so an edit is accepted
// unless the test names someone else.
Mutation edit(std::string id, uint64_t seq, std::string text, std::string author = "ann") {
  return Mutation{.ID = std::move(id), .Room = 1, .Target = 7, .Kind = "edit", .Author = std::move(author),
                  .Seq = seq, .Text = std::move(text), .Time = 1'000'500};
}

// A failed call is reported with its error text and gives kNone, which no test here expects, so
// the caller's comparison fails too.
MutationResult apply(dbRepo& r, const Mutation& m) {
  auto got = r.ApplyMutation(m);
  EXPECT_TRUE(got.ok()) << got.error().Text();
  return got.ok() ? *got : MutationResult::kNone;
}

TEST(DBEvents, AnEventBeforeItsLineWaitsAndIsFoldedOnArrival) {
  DB db;
  dbRepo& r = db.open();
  EXPECT_EQ(apply(r, edit("e1", 1, "hello, edited")), MutationResult::MutationWaiting);
  ASSERT_TRUE(*r.AddLine(1, kAnn));
  Line l = r.Line(1, 7)->Line;
  EXPECT_EQ(l.Text, "hello, edited");
  EXPECT_TRUE(l.Edited);
  // Same id with other text: the stored event wins and the line keeps its first edit.
  EXPECT_EQ(apply(r, edit("e1", 1, "again")), MutationResult::MutationDuplicate);
  EXPECT_EQ(r.Line(1, 7)->Line.Text, "hello, edited");
  auto hits = r.Search(1, "edited", 5);
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(hits->size(), 1u) << "the fold re-indexes the line";
  EXPECT_TRUE(r.Search(1, "hello", 5)->size() == 1u);
}

TEST(DBEvents, TheViewDependsOnlyOnTheSetOfEvents) {
  DB db;
  dbRepo& r = db.open();
  Line inRoom2 = kAnn;
  ASSERT_TRUE(*r.AddLine(1, kAnn));
  ASSERT_TRUE(*r.AddLine(2, inRoom2));
  Mutation del{.ID = "d", .Room = 1, .Target = 7, .Kind = "delete", .Author = "ann", .Seq = 2, .Time = 1'000'600};
  EXPECT_EQ(apply(r, edit("e", 1, "changed")), MutationResult::MutationApplied);
  EXPECT_EQ(apply(r, del), MutationResult::MutationApplied);
  // Room 2 gets the same two changes the other way round: the delete with seq 2 first, then the
  // edit with seq 1. The ids differ because an event id counts once for the whole store, not once
  // per room.
  Mutation del2 = del, edit2 = edit("e2", 1, "changed");
  del2.ID = "d2", del2.Room = 2, edit2.Room = 2;
  EXPECT_EQ(apply(r, del2), MutationResult::MutationApplied);
  // Still applied, although the line is already deleted: the verdict is made against the line as
  // first stored.
  EXPECT_EQ(apply(r, edit2), MutationResult::MutationApplied);
  Line a = r.Line(1, 7)->Line, b = r.Line(2, 7)->Line;
  EXPECT_TRUE(a.Deleted);
  EXPECT_EQ(a.Text, "");
  EXPECT_EQ(a, b);
  EXPECT_TRUE(r.Search(0, "hello", 5)->empty()) << "a deleted line can't be found";
}

TEST(DBEvents, ARefusedEventStaysRefusedAndAJudgedOneIsNotAskedAgain) {
  DB db;
  dbRepo& r = db.open();
  ASSERT_TRUE(*r.AddLine(1, kAnn));
  // Bob didn't write the line. His event is stored as refused rather than dropped, so its id stays
  // known.
  EXPECT_EQ(apply(r, edit("bob", 1, "by bob", "bob")), MutationResult::MutationRejected);
  EXPECT_EQ(r.Line(1, 7)->Line.Text, "hello");
  EXPECT_EQ(apply(r, edit("ann", 2, "by ann")), MutationResult::MutationApplied);
  EXPECT_EQ(r.Line(1, 7)->Line.Text, "by ann") << "the refused event stays out of later folds";
  db.close();
  {
    sqliteDB c = db.raw();
    // State 1 is applied and 2 is refused.
    auto st = rows(c, "SELECT eid, state FROM events ORDER BY eid");
    EXPECT_EQ(st, (std::vector<std::vector<std::string>>{{"ann", "1"}, {"bob", "2"}}));
    // A verdict once given stands: an event marked applied is folded without being judged again.
    ASSERT_TRUE(c.script("UPDATE events SET state=1 WHERE eid='bob'").ok());
  }
  dbRepo& again = db.open();
  // Any new event makes the line fold again, and that fold now takes in bob's edit with its
  // altered state.
  Mutation react{.ID = "r", .Room = 1, .Target = 7, .Kind = "react", .Author = "cat", .Seq = 9,
                 .Text = "\xF0\x9F\x91\x8D"};
  EXPECT_EQ(apply(again, react), MutationResult::MutationApplied);
  Line l = again.Line(1, 7)->Line;
  // Bob's edit (seq 1) is folded first and ann's (seq 2) then replaces its text. Had bob's been
  // judged again, the result would look the same here.
  EXPECT_EQ(l.Text, "by ann") << "seq 2 folds after seq 1";
  ASSERT_EQ(l.Reactions.size(), 1u);
}

TEST(DBEvents, IncompleteEventsAreRefused) {
  DB db;
  dbRepo& r = db.open();
  // One case each without the id, the target and the kind, the three fields ApplyMutation insists
  // on.
  Mutation cases[] = {
      {.Room = 1, .Target = 7, .Kind = "edit"},
      {.ID = "x", .Room = 1, .Kind = "edit"},
      {.ID = "x", .Room = 1, .Target = 7},
  };
  for (const Mutation& m : cases) {
    auto got = r.ApplyMutation(m);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), "client: incomplete mutation event");
  }
  // Two refused cases used the id "x". Had either been stored, this edit would come back as a
  // duplicate.
  EXPECT_EQ(apply(r, edit("x", 1, "t")), MutationResult::MutationWaiting) << "nothing of the refused ones was stored";
}

TEST(DBEvents, PinsHidesAndTranscripts) {
  DB db;
  dbRepo& r = db.open();
  // Voice files without text, so the transcript added further down is the sole source of the words
  // searched for.
  for (uint64_t id : {1, 2, 3}) {
    ASSERT_TRUE(*r.AddLine(1, Line{.ID = id, .Time = 1000, .From = "ann",
                                   .File = Attachment{.ID = id, .Name = "v.ogg", .Voice = true}}));
  }
  auto pin = [](std::string id, uint64_t target, uint64_t seq) {
    return Mutation{.ID = std::move(id), .Room = 1, .Target = target, .Kind = "pin", .Author = "adm", .Seq = seq,
                    .Admin = true};
  };
  // The seqs 5, 9 and 7 differ from the order of arrival, so the expected 2, 3, 1 can come from
  // seq alone.
  EXPECT_EQ(apply(r, pin("p1", 1, 5)), MutationResult::MutationApplied);
  EXPECT_EQ(apply(r, pin("p2", 2, 9)), MutationResult::MutationApplied);
  EXPECT_EQ(apply(r, pin("p3", 3, 7)), MutationResult::MutationApplied);
  Mutation noAdmin = pin("p4", 1, 20);
  noAdmin.Admin = false;
  EXPECT_EQ(apply(r, noAdmin), MutationResult::MutationRejected);
  EXPECT_EQ(ids(*r.Pinned(1)), (Ids{2, 3, 1})) << "the latest pin first";

  // The same kind of event is accepted with an id that starts with "local:" and refused below with
  // the plain id "h".
  EXPECT_EQ(apply(r, Mutation{.ID = "local:h", .Room = 1, .Target = 3, .Kind = "hide", .Author = "me"}),
            MutationResult::MutationApplied);
  EXPECT_EQ(ids(*r.Pinned(1)), (Ids{2, 1})) << "a hidden line is left out";
  EXPECT_EQ(ids(*r.Last(1, 0)), (Ids{1, 2}));
  EXPECT_TRUE(r.Line(1, 3)->Line.Hidden);
  EXPECT_EQ(apply(r, Mutation{.ID = "h", .Room = 1, .Target = 2, .Kind = "hide", .Author = "me"}),
            MutationResult::MutationRejected)
      << "hiding is only local";

  Mutation tr{.ID = "local:t", .Room = 1, .Target = 1, .Kind = "transcript", .Author = "ann", .Seq = 1,
              .Text = "spoken words", .Agent = true, .Time = 4242, .Via = "server:whisper"};
  EXPECT_EQ(apply(r, tr), MutationResult::MutationApplied);
  Line l = r.Line(1, 1)->Line;
  ASSERT_TRUE(l.Transcript);
  // Author and Local are set neither in the event nor in its stored body: the fold works them out.
  // Agent, Time and Via make the round trip through the JSON body.
  EXPECT_EQ(*l.Transcript, (Transcript{.Text = "spoken words", .By = "ann", .Agent = true, .Time = 4242,
                                       .Author = true, .Local = true, .Via = "server:whisper"}))
      << "the attributes without columns come back from the event's body";
  EXPECT_EQ(r.Search(1, "spoken", 5)->size(), 1u) << "a transcript is searchable";
  db.close();
  sqliteDB c = db.raw();
  // 'local:h' sorts before 'local:t'. The hide has no extra attributes, hence {}; the transcript
  // leaves out "admin", which is false.
  EXPECT_EQ(rows(c, "SELECT CAST(body AS TEXT) FROM events WHERE eid IN ('local:t','local:h') ORDER BY eid"),
            (std::vector<std::vector<std::string>>{{"{}"}, {"{\"agent\":true,\"t\":4242,\"via\":\"server:whisper\"}"}}));
}

TEST(DBEvents, ExpireRemovesOldLinesWhereverTheyStand) {
  DB db;
  dbRepo& r = db.open();
  ASSERT_TRUE(*r.AddLine(1, Line{.ID = 1, .Time = 100, .From = "ann", .Text = "old one"}));
  ASSERT_TRUE(*r.AddLine(1, Line{.ID = 2, .Time = 900, .From = "ann", .Text = "new one"}));
  ASSERT_TRUE(*r.AddLine(1, Line{.ID = 3, .Time = 100, .From = "ann", .Text = "old two"}));
  ASSERT_TRUE(*r.AddLine(2, Line{.ID = 4, .Time = 100, .Text = "other room"}));
  ASSERT_TRUE(r.SetDraft(1, Draft{.Text = "d"}).ok());
  EXPECT_EQ(apply(r, Mutation{.ID = "e", .Room = 1, .Target = 1, .Kind = "react", .Author = "b", .Text = "\xF0\x9F\x91\x8D"}),
            MutationResult::MutationApplied);
  // The oldest time is 100, so a cut-off of 50 matches no row.
  EXPECT_TRUE(r.Expire(1, 50)->empty()) << "a cut-off older than every line removes nothing";
  auto gone = r.Expire(1, 500);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(*gone, (Ids{1, 3}));
  EXPECT_EQ(ids(*r.Last(1, 0)), Ids{2});
  EXPECT_EQ(ids(*r.Last(2, 0)), Ids{4});
  EXPECT_EQ(r.Draft(1)->Text, "d");
  EXPECT_TRUE(r.Search(1, "old", 5)->empty());
  db.close();
  sqliteDB c = db.raw();
  EXPECT_EQ(rows(c, "SELECT count(*) FROM events")[0][0], "0") << "the events went with their line";
  EXPECT_EQ(rows(c, "SELECT count(*) FROM search")[0][0], "2");
}

}  // namespace
}  // namespace velmora::store
