/*
 * Pins the exact JSON text of offers, gets and events, and checks that offers and gets read back
 * from it. It also covers the wording and the payload of the typed transfer errors. The hash tests
 * save a SHA-256 state, restore it into a second hasher, feed that one the rest of the input and
 * compare the sum with OpenSSL's digest of the whole. Each test builds its own values, so none
 * depends on another having run.
 */
#include "xfer/records.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "xfer/errors.h"
#include "xfer/sha.h"

namespace velmora::xfer {
namespace {

// The fixed fill makes the base64 easy to check by hand: three bytes of 1 give "AQEB", two of 255
// give "//8=".
base::Bytes bytes(size_t n, uint8_t v) { return base::Bytes(n, v); }

TEST(Records, StoredAndShownForms) {
  // Bob's zero Finished must drop out of the JSON while eve's 99 stays.
  Offer full{.ID = "00112233445566778899aabbccddeeff", .Room = 7, .Line = 9, .Src = "/home/a/film.mkv",
             .Name = "film.mkv", .Mime = "video/x-matroska", .Size = 1000, .Mtime = 1700000000123,
             .Hash = bytes(3, 1), .Key = bytes(3, 2), .Created = 10, .Expires = 20, .State = 1,
             .Served = {{"42", Served{.User = "bob", .Done = 5, .Finished = 0}},
                        {"43", Served{.User = "eve", .Done = 1000, .Finished = 99}}}};
  // The optional fields left unset here (Line, Mime, Served) must vanish from the text, while
  // mtime 0 and the empty hash and key are still written.
  Offer bare{.ID = "aa", .Room = 1, .Src = "/s", .Name = "n", .Size = 1, .Created = 2, .Expires = 3, .State = 4};
  Get get{.ID = "ab", .Room = 1, .Line = 0, .Seeder = 5,
          .Link = store::FileLink{.Offer = bytes(2, 3), .Name = "x", .Size = 9, .Hash = bytes(1, 4),
                                  .Key = bytes(1, 5), .Thumb = bytes(4, 6), .Expires = 77},
          .Dest = "/d/x", .Part = "/d/x.part", .Next = 3, .Sha = bytes(2, 255), .State = 5, .Error = "disk",
          .Final = "/d/x (1)", .Updated = 8};
  // An empty Link is still written as a whole object, with null for its byte fields, where an
  // offer's own empty hash becomes an empty string.
  Get bareGet{.ID = "cd", .Room = 2, .Line = 0, .Seeder = 3, .Link = {}, .State = 1, .Updated = 4};
  // Done is left at 0 and is still written, but a peer's zero bps, empty path and false finished
  // are not.
  Event seed{.Offer = "aa", .Room = 1, .Role = "seed", .State = "serving", .Total = 10,
             .Peers = {Peer{.User = "bob", .Done = 4, .Bps = 2, .Path = "direct", .Finished = false},
                       Peer{.User = "eve", .Done = 10, .Finished = true}}};
  Event got{.Offer = "bb", .Room = 2, .Line = 3, .Role = "get", .State = "running", .Done = 5, .Total = 10,
            .Bps = 100, .Path = "server", .Slow = true, .Error = "busy", .Final = "/f", .Retry = 12};

  // The texts are compared as strings, so the order of the keys counts as well as their values.
  struct row {
    const char* name;
    std::string json;
    const char* want;
  } rows[] = {
      {"offer", base::DumpJson(OfferJson(full)),
       R"J({"id":"00112233445566778899aabbccddeeff","room":7,"line":9,"src":"/home/a/film.mkv","name":"film.mkv",)J"
       R"J("mime":"video/x-matroska","size":1000,"mtime":1700000000123,"hash":"AQEB","key":"AgIC","created":10,)J"
       R"J("expires":20,"state":1,"served":{"42":{"user":"bob","done":5},"43":{"user":"eve","done":1000,"finished":99}}})J"},
      {"bare offer", base::DumpJson(OfferJson(bare)),
       R"J({"id":"aa","room":1,"src":"/s","name":"n","size":1,"mtime":0,"hash":"","key":"","created":2,"expires":3,"state":4})J"},
      {"get", base::DumpJson(GetJson(get)),
       R"J({"id":"ab","room":1,"line":0,"seeder":5,"link":{"offer":"AwM=","name":"x","size":9,"hash":"BA==","key":"BQ==",)J"
       R"J("exp":77},"dest":"/d/x","part":"/d/x.part","next":3,"sha":"//8=","state":5,"error":"disk","final":"/d/x (1)",)J"
       R"J("updated":8})J"},
      {"bare get", base::DumpJson(GetJson(bareGet)),
       R"J({"id":"cd","room":2,"line":0,"seeder":3,"link":{"offer":null,"name":"","size":0,"hash":null,"key":null,)J"
       R"J("exp":0},"dest":"","part":"","next":0,"state":1,"updated":4})J"},
      {"seed event", base::DumpJson(EventJson(seed)),
       R"J({"offer":"aa","room":1,"role":"seed","state":"serving","done":0,"total":10,)J"
       R"J("peers":[{"user":"bob","done":4,"bps":2,"path":"direct"},{"user":"eve","done":10,"finished":true}]})J"},
      {"get event", base::DumpJson(EventJson(got)),
       R"J({"offer":"bb","room":2,"line":3,"role":"get","state":"running","done":5,"total":10,"bps":100,)J"
       R"J("path":"server","slow":true,"error":"busy","final":"/f","retry":12})J"},
  };
  for (const row& r : rows) EXPECT_EQ(r.json, r.want) << r.name;

  // What is written reads back, the thumbnail aside.
  Offer o;
  // Rows 0 and 2 are the full offer and the full get, so inserting a row before them would break
  // these indexes.
  ASSERT_TRUE(OfferFromJson(base::Json::parse(rows[0].json), o).ok());
  EXPECT_EQ(o, full);
  Get g;
  ASSERT_TRUE(GetFromJson(base::Json::parse(rows[2].json), g).ok());
  Get want = get;
  want.Link.Thumb.clear();
  EXPECT_EQ(g, want);
  // A number given as a string and an array in place of an object must come back as failures.
  EXPECT_FALSE(OfferFromJson(base::Json::parse(R"J({"id":"a","size":"big"})J"), o).ok());
  EXPECT_FALSE(GetFromJson(base::Json::parse("[1]"), g).ok());
}

TEST(Records, SpaceAndOutcomeErrors) {
  // The error has to work both ways: as text for people, and as a type whose fields callers can
  // read after Is or As.
  base::Error e = spaceError(169'508'864, 100);
  EXPECT_EQ(e.Text(), "xfer: need 169508864 bytes, 100 free");
  EXPECT_TRUE(e.Is(ErrNoSpace));
  ASSERT_TRUE(e.As<SpaceError>());
  EXPECT_EQ(e.As<SpaceError>()->Need, 169'508'864);
  EXPECT_EQ(makeDeny(4).Text(), "xfer: refused (4)");
  EXPECT_EQ(makeBusy(1, 60).Text(), "xfer: the sender is busy");
  EXPECT_EQ(makeCorrupt(3).Text(), "xfer: a chunk did not open");
  // The chunk index is carried in the typed error only; the text leaves it out.
  EXPECT_EQ(makeCorrupt(3).As<corruptErr>()->index, 3u);
}

// Hashes in one call through OpenSSL, as the reference for sums that were built up across a save
// and a restore.
std::array<uint8_t, 32> plainSha(base::BytesView b) {
  std::array<uint8_t, 32> out{};
  unsigned n = 0;
  EVP_Digest(b.data(), b.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

TEST(Sha, SavedStateResumesTheHash) {
  // Three chunks of 245,760 bytes and 17 more, so that the resumed part ends in the middle of a
  // 64-byte block and the padding is exercised too.
  base::Bytes data(245'760 * 3 + 17);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + 7);
  sha256 first;
  // 491,520 bytes are exactly 7,680 blocks of 64, which is why the pending area is expected to be
  // all zero. The same count in hex is 0x78000, and it is in bytes, not bits.
  first.write(base::BytesView(data).first(245'760 * 2));
  base::Bytes state = first.save();
  ASSERT_EQ(state.size(), kShaStateSize);
  EXPECT_EQ(base::Hex(base::BytesView(state).first(4)), "73686103");
  // The byte count, big-endian, at the end; nothing pending on a chunk boundary.
  EXPECT_EQ(base::Hex(base::BytesView(state).last(8)), "0000000000078000");
  EXPECT_EQ(base::Bytes(state.begin() + 36, state.begin() + 100), base::Bytes(64, 0));

  sha256 resumed;
  ASSERT_TRUE(resumed.restore(state));
  EXPECT_EQ(resumed.count(), 245'760u * 2);
  resumed.write(base::BytesView(data).subspan(245'760 * 2));
  EXPECT_EQ(resumed.sum(), plainSha(data));

  // A state mid-block keeps its pending bytes.
  sha256 odd;
  // 100 bytes are one full block and 36 pending ones; if those were lost in the save, the final
  // sum would differ.
  odd.write(base::BytesView(data).first(100));
  sha256 back;
  ASSERT_TRUE(back.restore(odd.save()));
  back.write(base::BytesView(data).subspan(100));
  EXPECT_EQ(back.sum(), plainSha(data));

  // Only the fourth tag byte changes, from 3 to 2, so the length is right and the tag alone must
  // cause the refusal.
  base::Bytes wrongTag = state;
  wrongTag[3] = 2;
  for (const base::Bytes& bad : {base::Bytes{}, base::Bytes(state.begin(), state.end() - 1), wrongTag}) {
    sha256 h;
    EXPECT_FALSE(h.restore(bad));
    // A refused state must leave the hasher as new, with nothing counted.
    EXPECT_EQ(h.count(), 0u);
  }
}

}  // namespace
}  // namespace velmora::xfer
