#include "store/envelope.h"

#include <gtest/gtest.h>

namespace velmora::store {
namespace {

TEST(Envelope, CarriesADistribution) {
  Envelope e;
  e.Dist = e2e::Distribution{.RoomID = 3, .Epoch = 1, .KeyID = 9, .Iteration = 2,
                             .Chain = base::Bytes(32, 1), .SignPub = base::Bytes(32, 2)};
  base::Bytes wire = proto::Marshal(e);
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(wire[0], 0x03);
  Envelope back;
  ASSERT_TRUE(back.Unmarshal(wire).ok());
  EXPECT_EQ(back, e);
}

TEST(Envelope, ShortChainKeyIsMalformed) {
  Envelope e;
  e.Dist = e2e::Distribution{.RoomID = 3, .Chain = base::Bytes(31, 1), .SignPub = base::Bytes(32, 2)};
  Envelope back;
  base::Status st = back.Unmarshal(proto::Marshal(e));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.Text(), "e2e: malformed envelope");
}

}  // namespace
}  // namespace velmora::store
