/*
 * Checks the search text rules on literal strings and lines, then runs them once more through a
 * repo built over a State. The pieces are used together as a search uses them: queryWords yields
 * normalised words, and matchQuery is handed that list next to a SearchQuery with the other
 * filters. The repo test adds what single matches can't show: the order of hits, the limit and
 * queries that ask for nothing.
 */
#include "store/search_text.h"

#include <gtest/gtest.h>

#include "store/state_repo.h"

namespace velmora::store {
namespace {

TEST(SearchText, Normalisation) {
  EXPECT_EQ(normText("ЁЛКА Ёж ёлка Straße ÄÖ"), "елка еж елка straße äö");
  // Tabs and no-break spaces split words like plain spaces. Duplicates go after normalisation: the
  // first three words all become "елка", so four words leave two.
  EXPECT_EQ(queryWords("  Ёлка\tёлка\u00a0ЕЛКА  Мир "), (std::vector<std::string>{"елка", "мир"}));
  EXPECT_TRUE(queryWords(" \n\t").empty());
  EXPECT_EQ(queryWords("a"), (std::vector<std::string>{"a"}));
}

TEST(SearchText, AttachmentKind) {
  auto file = [](std::string name, bool voice = false) {
    return Line{.File = Attachment{.Name = std::move(name), .Voice = voice}};
  };
  // The extension is looked for in the last path component only, so "dir.jpg/readme" is a plain
  // file. The voice flag wins over the extension: "memo.mp3" would otherwise count as audio.
  struct Case {
    Line l;
    std::string want;
  } cases[] = {
      {Line{}, ""},
      {file("memo.mp3", true), "voice"},
      {file("PHOTO.JPG"), "image"},
      {file("clip.webm"), "video"},
      {file("song.flac"), "audio"},
      {file("noext"), "file"},
      {file("dir.jpg/readme"), "file"},
      {file("a\\b.png"), "image"},
      {file("archive.zip"), "file"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachmentKind(c.l), c.want) << (c.l.File ? c.l.File->Name : "none");
}

TEST(SearchText, LinkPattern) {
  // A link may not start in the middle of a word: a letter or "_" before it spoils it, a bracket
  // or quotation mark does not. Something other than a space must follow the prefix.
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"see https://example.org/x", true}, {"HTTP://A.B", true},   {"www.site.ru", true},
      {"xhttps://evil", false},            {"_www.a", false},      {"https://", false},
      {"«https://a»", true},               {"https:// a", false},  {"(www.a)", true},
      {"mailto:a@b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasLink(c.text), c.want) << c.text;
}

TEST(SearchText, MatchQuery) {
  Line l{.ID = 1, .Time = 100, .From = "ann", .Text = "Привет Ёжик", .File = Attachment{.Name = "Отчёт.pdf"},
         .Transcript = store::Transcript{.Text = "голос"}};
  EXPECT_TRUE(matchQuery(l, {}, queryWords("ежик")));
  // Words may be found in different places, here the attachment's name and the transcript, but
  // each must be found somewhere.
  EXPECT_TRUE(matchQuery(l, {}, queryWords("отчет голос")));
  EXPECT_FALSE(matchQuery(l, {}, queryWords("ежик нет")));
  // The line's time equals Since, so the lower bound is inclusive.
  EXPECT_TRUE(matchQuery(l, {.From = "ann", .Since = 100, .Until = 101, .Kind = "attachment"}, {}));
  EXPECT_FALSE(matchQuery(l, {.Until = 100}, {})) << "until is exclusive";
  // The sender is compared whole; a prefix is no match.
  EXPECT_FALSE(matchQuery(l, {.From = "an"}, {}));
  Line hidden = l;
  hidden.Hidden = true;
  EXPECT_FALSE(matchQuery(hidden, {.From = "ann"}, {}));
  Line voice{.File = Attachment{.Name = "v.ogg", .Voice = true}};
  EXPECT_TRUE(matchKind(voice, "voice"));
  // A voice recording is a kind of its own, although its name ends in .ogg.
  EXPECT_FALSE(matchKind(voice, "audio"));
  EXPECT_FALSE(matchKind(voice, "attachment"));
  EXPECT_TRUE(matchKind(Line{.File = Attachment{.Name = "a.mov"}}, "media"));
}

TEST(StateRepoFind, OrderLimitAndEmptyQueries) {
  State st;
  auto repo = newStateRepo(st, [](const State&) { return base::Status::Ok(); });
  ASSERT_TRUE(st.addLine(10, Line{.ID = 1, .Time = 50, .From = "a", .Text = "кот"}));
  ASSERT_TRUE(st.addLine(3, Line{.ID = 2, .Time = 50, .From = "a", .Text = "кот"}));
  ASSERT_TRUE(st.addLine(3, Line{.ID = 3, .Time = 50, .From = "a", .Text = "кот"}));
  ASSERT_TRUE(st.addLine(3, Line{.ID = 4, .Time = 90, .From = "b", .Text = "КОТ"}));
  auto r = repo->Find({.Text = "кот", .Limit = 10});
  ASSERT_TRUE(r.ok());
  std::vector<std::pair<uint64_t, uint64_t>> got;
  for (const auto& h : r->Hits) got.emplace_back(h.Room, h.Line.ID);
  // Time 90 comes first. The three lines at time 50 follow by room, 3 before 10, and inside room 3
  // by falling id, 3 before 2.
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint64_t>>{{3, 4}, {3, 3}, {3, 2}, {10, 1}}));
  EXPECT_FALSE(r->Cut);
  EXPECT_EQ(repo->Find({.Text = "кот", .Limit = 2})->Hits.size(), 2u);
  EXPECT_TRUE(repo->Find({.Text = "кот", .Limit = 0})->Hits.empty());
  // Blank text without another filter finds nothing rather than every line, while a sender alone
  // is enough of a query.
  EXPECT_TRUE(repo->Find({.Text = "   ", .Limit = 5})->Hits.empty());
  EXPECT_EQ(repo->Find({.From = "b", .Limit = 5})->Hits.size(), 1u);
  auto lines = repo->Search(10, "кот", 5);
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(lines->size(), 1u);
}

}  // namespace
}  // namespace velmora::store
