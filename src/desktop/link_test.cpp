/*
 * Checks how a link string becomes a Link and whether the open account may follow it. Parsing
 * needs no app and reports failure inside the result, as kind "bad" with a message for the user.
 * CheckLink then takes that result and compares its server and room with what the app reports, and
 * LinkTo goes the other way, from a room to a link. A fake app supplies the account and
 * memberships, so a test changes the outcome by assigning its status.
 */
#include "desktop/link.h"

#include <gtest/gtest.h>

namespace velmora::desktop {
namespace {

// Unpadded base64: 43 characters hold 32 bytes and 42 hold 31, so the two differ by exactly one
// byte.
const std::string k32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // 32 bytes
const std::string k31 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg";  // 31 bytes

// Fields left out of a row stay empty or zero. A row with a problem must spell out both zeros to
// reach the last field.
struct Case {
  std::string in;
  std::string kind;
  std::string server;
  uint64_t room = 0, line = 0;
  std::string problem;
};

// Outer spaces are trimmed, and scheme and host match in any case, but the web path "/join" is
// case-sensitive. Room and message numbers start at 1, and 18446744073709551616, one past the
// largest uint64_t, is refused rather than wrapped to 0. With both family and device set, family
// wins. The 4097 letters get the length message, not the one for a foreign link, so length is
// checked first.
TEST(ParseLink, Table) {
  const std::string newer = "Эта версия Velmora не знает такую ссылку. Возможно, её сделала более новая версия.";
  const std::string family = "Семейное приглашение неполное: попросите прислать ссылку ещё раз.";
  const Case cases[] = {
      {"velmora://h/room/5", "room", "h", 5},
      {"  velmora://Chat.Example.ORG:8443/room/7/9  ", "message", "chat.example.org:8443", 7, 9},
      {"VELMORA://h/room/5", "room", "h", 5},
      {"velmora://h/room/0", "bad", "", 0, 0, "В ссылке неверный номер комнаты."},
      {"velmora://h/room/5/0", "bad", "", 0, 0, "В ссылке неверный номер сообщения."},
      {"velmora://h/room/18446744073709551616", "bad", "", 0, 0, "В ссылке неверный номер комнаты."},
      {"velmora://h/room/1/2/3", "bad", "", 0, 0, newer},
      {"velmora://h/chat/5", "bad", "", 0, 0, newer},
      {"velmora://h/room/5?invite=x", "room", "h", 5},
      {"velmora://h", "bad", "", 0, 0, "Ссылка неполная: в ней нет приглашения."},
      {"velmora://h/", "bad", "", 0, 0, "Ссылка неполная: в ней нет приглашения."},
      {"velmora://h/?invite=abc", "invite", "h"},
      {"velmora://u@h/?invite=abc", "bad", "", 0, 0, "В ссылке нет адреса сервера."},
      {"velmora:///room/5", "bad", "", 0, 0, "В ссылке нет адреса сервера."},
      {"http://h/room/5", "bad", "", 0, 0, "Это не ссылка Velmora."},
      {"velmora://h/?invite=a&device=1&user=ann", "device", "h"},
      {"velmora://h/?invite=a&device=1", "bad", "", 0, 0, "Ссылка для нового устройства неполная."},
      {"velmora://h/?invite=a&family=1&login=kid&by=" + k32 + "&v=" + k32, "family", "h"},
      {"velmora://h/?invite=a&family=1&device=1&login=kid&by=" + k32 + "&v=" + k32, "family", "h"},
      {"velmora://h/?invite=a&family=1&login=kid&by=" + k31 + "&v=" + k32, "bad", "", 0, 0, family},
      {"velmora://h/?invite=a&family=1&login=Kid&by=" + k32 + "&v=" + k32, "bad", "", 0, 0, family},
      {"https://Chat.Example.org/join#invite=abc", "invite", "chat.example.org"},
      {"https://h/join?x=1#invite=abc", "bad", "", 0, 0, "Ссылка неполная: в ней нет приглашения."},
      {"https://h/JOIN#invite=abc", "bad", "", 0, 0, "Это не ссылка Velmora."},
      {"https://h/join", "bad", "", 0, 0, "Ссылка неполная: в ней нет приглашения."},
      {std::string(4097, 'a'), "bad", "", 0, 0, "Ссылка слишком длинная."},
      {"velmora://h/room/%zz", "bad", "", 0, 0, "Это не ссылка Velmora."},
  };
  for (const auto& c : cases) {
    // Shortened so that a failure on the 4097-character row stays readable.
    SCOPED_TRACE(c.in.substr(0, 120));
    Link l = ParseLink(c.in);
    EXPECT_EQ(l.Kind, c.kind);
    EXPECT_EQ(l.Server, c.server);
    EXPECT_EQ(l.Room, c.room);
    EXPECT_EQ(l.Line, c.line);
    EXPECT_EQ(l.Problem, c.problem);
    if (l.Kind == "bad") {
      // A refused link keeps no URI, so a caller that overlooks Kind has nothing to open.
      EXPECT_TRUE(l.URI.empty());
    }
  }
}

TEST(ParseLink, WebJoinKeepsTheHostAsWritten) {
  Link l = ParseLink("https://Chat.Example.org/join#invite=abc&pin=x");
  // The web link's fragment becomes the query, extra parameters included. The URI keeps the host's
  // case, although Server is lowercased for the same link in the table above.
  EXPECT_EQ(l.URI, "velmora://Chat.Example.org?invite=abc&pin=x");
  Link f = ParseLink("velmora://h/?invite=a&family=1&login=kid&from=Мама&reset=1&data=1&by=" + k32 + "&v=" + k32);
  EXPECT_EQ(f.Login, "kid");
  EXPECT_TRUE(f.Reset);
  EXPECT_TRUE(f.MobileData);
  EXPECT_EQ(f.ToJson().dump(), R"({"kind":"family","uri":")" + f.URI +
                                   R"(","server":"h","login":"kid","from":"Мама","reset":true,"mobileData":true})");
  // Fields that do not apply are left out of the JSON, not sent as empty or false; a message link
  // has no "uri" either.
  EXPECT_EQ(ParseLink("velmora://h/room/5/6").ToJson().dump(), R"({"kind":"message","server":"h","room":5,"line":6})");
}

// Case is ignored and a missing port means 443. A bare "::1" is read as a whole IPv6 address, not
// as a host followed by port 1.
TEST(SameServer, Forms) {
  EXPECT_TRUE(SameServer("Chat.Example.org", "chat.example.org:443"));
  EXPECT_FALSE(SameServer("chat.example.org", "chat.example.org:8443"));
  EXPECT_TRUE(SameServer("::1", "[::1]:443"));
  EXPECT_TRUE(SameServer("[::1]", "[::1]:443"));
  EXPECT_FALSE(SameServer("a", "b"));
}

// The account is ann on chat.example.org. Room 5 includes her, room 6 exists without her, and
// other rooms are unknown.
class FakeApp : public NoApp {
 public:
  FakeApp() : NoApp("/tmp/none/state.bin") {}
  AppStatus Status() override { return st; }
  std::optional<OpenAccount> Account() override {
    // Account follows Unlocked, so assigning st is enough to open or close it.
    if (!st.Unlocked) return std::nullopt;
    return OpenAccount{"chat.example.org", "ann"};
  }
  std::optional<std::vector<std::string>> RoomMembers(uint64_t room) override {
    if (room == 5) return std::vector<std::string>{"bob", "ann"};
    if (room == 6) return std::vector<std::string>{"bob"};
    return std::nullopt;
  }
  void Lock() override { ++locks; }
  AppStatus st;
  int locks = 0;
};

TEST(CheckLink, ServerAndMembership) {
  FakeApp app;
  EXPECT_EQ(CheckLink(app, ParseLink("velmora://chat.example.org/room/5")).Problem, "Аккаунт закрыт.");
  // Set by position, so reordering the fields of AppStatus would change what this line turns on.
  app.st = {true, true, true};
  // An upper-case host with the default port still counts as the account's server.
  EXPECT_EQ(CheckLink(app, ParseLink("velmora://Chat.Example.org:443/room/5")).Kind, "room");
  EXPECT_EQ(CheckLink(app, ParseLink("velmora://other.org/room/5")).Problem,
            "Ссылка ведёт на другой сервер (other.org). Velmora открывает только ссылки своего сервера.");
  // Room 6 has a member list, but ann is not in it, and that is reported like a deleted room.
  EXPECT_EQ(CheckLink(app, ParseLink("velmora://chat.example.org/room/6")).Problem,
            "Комната недоступна: её удалили или вы в ней больше не участвуете.");
  EXPECT_EQ(*LinkTo(app, 5, 0), "velmora://chat.example.org/room/5");
  EXPECT_EQ(*LinkTo(app, 5, 9), "velmora://chat.example.org/room/5/9");
  EXPECT_EQ(LinkTo(app, 7, 0).error(), ErrRoomUnavailable);
  app.st = {};
  // Room 5 was fine a moment ago; with the status cleared, the closed account is what gets
  // reported.
  EXPECT_EQ(LinkTo(app, 5, 0).error(), ErrAccountClosed);
}

}  // namespace
}  // namespace velmora::desktop
