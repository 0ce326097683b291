// The rules and texts of Ambrik and the support channels that need no server: the translations of
// the services' errors, the channel form's checks, the list cleaning, the kinds' defaults, and a
// channel as the page sees it.
#include <gtest/gtest.h>

#include "client/client.h"
#include "desktop/bot.h"
#include "desktop/service_errors.h"
#include "desktop/support.h"
#include "base/format.h"
#include "proto/session.h"

namespace velmora::desktop {
namespace {

// Pairs the bot service's English errors with the words the user reads. The last row matches no
// translation, so its text is kept after the service's name and an unfamiliar error still reaches
// the user.
TEST(ExplainBot, TableRowsInOrderThenThePrefix) {
  const std::pair<std::string, std::string> cases[] = {
      {"the key does not look like a key", "ключ не похож на ключ OpenRouter: скопируйте его целиком"},
      {R"("X/y" is not an OpenRouter model name (author/model))",
       "модель указывается как автор/модель, например anthropic/claude-haiku-5.5"},
      {"the system prompt is longer than 8000 characters", "системный промпт длиннее 8000 символов"},
      {"the answer length must be between 50 and 4000 tokens", "длина ответа: от 50 до 4000 токенов"},
      {"limits must be positive, or -1 for none", "лимиты: положительные числа или -1 (без лимита)"},
      {"no key", "сначала введите и сохраните ключ OpenRouter"},
      {"OpenRouter did not accept the key", "OpenRouter не принял ключ: проверьте, что он скопирован целиком и не удалён"},
      {"the key's credit is used up", "у ключа OpenRouter кончились лимит или деньги на счёте"},
      {"OpenRouter does not know this model",
       "OpenRouter не знает такую модель: проверьте её название на https://openrouter.ai/models"},
      {"the model refused to answer", "модель отказалась отвечать"},
      {"the model answered nothing", "модель ничего не ответила"},
      {"OpenRouter did not answer", "OpenRouter не ответил, попробуйте ещё раз"},
      {"context deadline exceeded", "OpenRouter не ответил вовремя, попробуйте ещё раз"},
      {"settings unreadable", "служба Ambrik не может прочитать свои настройки на сервере"},
      {"the device clock is off by more than 5 minutes",
       "часы этого устройства расходятся с сервером больше чем на 5 минут, поправьте время и повторите"},
      {"this request was already used", "запрос пришёл повторно, повторите действие"},
      {"something new", "Ambrik: something new"},
  };
  // The English input is printed on failure, since the loop gives each row the same source line.
  for (const auto& [in, want] : cases) EXPECT_EQ(explainBot(in), want) << in;
}

// The same check for the support service. Rows that quote a value, such as the file type "video",
// get a fixed sentence without it, whereas cleanSupport below names the rejected entry in its own
// messages.
TEST(ExplainSupport, TableRowsInOrderThenThePrefix) {
  // Two different refusals about the room share this text, so it is held once.
  const std::string mismatch = "служба и сервер разошлись в комнате канала: обновите список и попробуйте ещё раз";
  const std::pair<std::string, std::string> cases[] = {
      {"no such channel", "канала уже нет"},
      {"a channel needs a name", "назовите канал: его название видно на странице"},
      {"the name must be 1 to 60 characters", "название канала: от 1 до 60 знаков"},
      {"the hint is longer than 500 characters", "подсказка на странице: до 500 знаков"},
      {"the phone is longer than 40 characters", "телефон: до 40 знаков"},
      {"the file size must be 1 to 25 MB", "размер файла: от 1 до 25 МБ"},
      {"the history must be kept 1 to 365 days", "сколько дней показывать историю: от 1 до 365"},
      {"limits must be 1 to 100000", "лимиты: от 1 до 100000"},
      {"at most 20 addresses, sites or file types", "в каждом списке не больше 20 строк"},
      {R"("x" is not an IP address or network)", "список адресов не принят: пишите как 203.0.113.5 или 10.0.0.0/8"},
      {R"("x" is not a site address like https://example.org)",
       "список сайтов не принят: пишите как https://example.org, без пути"},
      {R"(unknown file type "video" (image, pdf, text, office, archive))", "неизвестный тип файлов"},
      {R"(unknown kind "x" (org or site))", "вид канала: организация или сайт"},
      {R"(unknown feed "x" (shared or private))", "лента: общая или личная"},
      {"the request does not name the room the server checked", mismatch},
      {"the request does not name the channel's room", mismatch},
      {"the room is a channel already", "эта комната уже канал обращений"},
      {"nothing to change", "в канале нечего менять"},
      {"channels unreadable", "служба «Обращения» не может прочитать свои настройки на сервере"},
      {"unknown op", "служба «Обращения» не знает этой команды: обновите сервер"},
      {"bad request", "служба «Обращения» не поняла запрос: обновите сервер"},
      {"the reply does not match the request", "ответ службы не совпал с запросом, повторите действие"},
      {"disk on fire", "«Обращения»: disk on fire"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(explainSupport(in), want) << in;
}

// Walks explainService through its branches with both text sets, so a swapped set or a changed
// order of checks shows up as the wrong sentence.
TEST(ExplainService, EachPathOfTheTranslation) {
  const auto& bt = botTexts();
  const auto& st = supportTexts();
  EXPECT_EQ(explainService(client::ErrNoBot, bt).Text(),
            "служба Ambrik на сервере не работает или ещё не вошла в свой аккаунт (setup-bot.bat)");
  // The client's error sits inside a wrapper here, so the match has to go through Is and not
  // through a comparison of texts.
  EXPECT_EQ(explainService(base::Error::Wrap("wrapped", {client::ErrNoSupport}), st).Text(),
            "служба «Обращения» на сервере не работает или ещё не вошла в свой аккаунт (setup-support.bat)");
  // Code 1 is what selects notAnswering; the same error object goes through both sets below and
  // must come out with each service's own name.
  base::Error silent = base::Error::WithDetail("no answer", proto::Error{1, "no answer"});
  EXPECT_EQ(explainService(silent, bt).Text(), "служба Ambrik на сервере не отвечает");
  EXPECT_EQ(explainService(silent, st).Text(), "служба «Обращения» на сервере не отвечает");
  // This is neither the missing service nor code 1, so it passes the first two checks and gets a
  // sentence that does not depend on the set.
  EXPECT_EQ(explainService(client::ErrReplyMismatch, bt).Text(), "ответ службы не совпал с запросом, повторите действие");
  // Code 4 must not be taken for silence: it goes past the code 1 check, and the text comes from
  // the detail, not from the outer "forbidden".
  base::Error forbidden = base::Error::WithDetail("forbidden", proto::Error{4, "only the server's owner sets up support channels"});
  EXPECT_EQ(explainService(forbidden, st).Text(), "каналы обращений настраивает только владелец сервера");
  EXPECT_EQ(bt.unclear, "служба Ambrik ответила непонятно");
  EXPECT_EQ(st.unclear, "служба «Обращения» ответила непонятно");
}

// A form that passes cleanSupport. The defaults leave the name empty, which the check refuses, so
// a name is the one thing that has to be added.
SupportSettings form() {
  SupportSettings s = supportDefaults("org");
  s.Name = "Приёмная";
  return s;
}

// An accepted form gives "", so one comparison covers both outcomes in the table below.
std::string failure(const base::Result<SupportSettings>& r) { return r.ok() ? "" : r.error().Text(); }

TEST(CleanSupport, ChecksInOrder) {
  // One row is one edit of a valid form; want is the expected error, or "" when the form must
  // pass. The edits capture nothing, so plain function pointers can hold them.
  struct Case {
    const char* what;
    void (*edit)(SupportSettings&);
    std::string want;
  };
  const Case cases[] = {
      {"defaults", [](SupportSettings&) {}, ""},
      {"blank name", [](SupportSettings& s) { s.Name = "  "; }, "назовите канал: его название видно на странице"},
      {"60 Cyrillic letters", [](SupportSettings& s) {
         // Sixty letters of two bytes each make 120 bytes in UTF-8, and the row must pass: the
         // limit of 60 counts characters, not bytes. The next row goes one over with 61.
         s.Name.clear();
         for (int i = 0; i < 60; ++i) s.Name += "ж";
       }, ""},
      {"61 letters", [](SupportSettings& s) { s.Name = std::string(61, 'a'); }, "название канала: до 60 знаков"},
      {"feed", [](SupportSettings& s) { s.Feed = "all"; }, "лента: общая или личная"},
      {"hint", [](SupportSettings& s) { s.Hint = std::string(501, 'h'); }, "подсказка на странице: до 500 знаков"},
      {"phone", [](SupportSettings& s) { s.Phone = std::string(41, '5'); }, "телефон: до 40 знаков"},
      {"file size 0", [](SupportSettings& s) { s.FileMB = 0; }, "размер файла: от 1 до 25 МБ"},
      {"file size 26", [](SupportSettings& s) { s.FileMB = 26; }, "размер файла: от 1 до 25 МБ"},
      {"file size 1", [](SupportSettings& s) { s.FileMB = 1; }, ""},
      {"file size 25", [](SupportSettings& s) { s.FileMB = 25; }, ""},
      {"type", [](SupportSettings& s) { s.FileTypes = {"Image"}; }, R"(неизвестный тип файлов "Image")"},
      {"files without types", [](SupportSettings& s) { s.FileTypes = {}; },
       "отметьте, какие файлы принимать, или выключите файлы"},
      {"no files, no types", [](SupportSettings& s) {
         // With files switched off an empty type list is accepted, while the row above refuses the
         // same list with files on.
         s.Files = false;
         s.FileTypes = {};
       }, ""},
      {"a limit of 0", [](SupportSettings& s) { s.PerDay = 0; }, "сообщений в сутки на канал: от 1 до 100000"},
      {"two limits", [](SupportSettings& s) {
         // Both limits are wrong, and the message expected is the one for PerIP10m: it is checked
         // before FilesPerVisitorDay, whose own message the next row gets.
         s.FilesPerVisitorDay = 0;
         s.PerIP10m = 100001;
       }, "сообщений с одного адреса за 10 минут: от 1 до 100000"},
      {"files limit", [](SupportSettings& s) { s.FilesPerVisitorDay = 0; },
       "файлов в сутки от одного человека: от 1 до 100000"},
      {"retention 0", [](SupportSettings& s) { s.RetentionDays = 0; }, "сколько дней показывать историю: от 1 до 365"},
      {"retention 366", [](SupportSettings& s) { s.RetentionDays = 366; },
       "сколько дней показывать историю: от 1 до 365"},
      {"address", [](SupportSettings& s) { s.AllowIPs = {"10.0.0.300"}; },
       "«10.0.0.300» — не адрес и не сеть: пишите как 203.0.113.5 или 10.0.0.0/8"},
      {"site", [](SupportSettings& s) { s.Embed = {"example.org/page"}; },
       "«example.org/page» — не адрес сайта: пишите как https://example.org, без пути"},
  };
  for (const auto& k : cases) {
    // A new form for each row, so that one row's edit cannot leak into the next.
    SupportSettings s = form();
    k.edit(s);
    EXPECT_EQ(failure(cleanSupport(s)), k.want) << k.what;
  }
  // The remaining lines look at what cleanSupport returns, not just at whether it passes: the name
  // is trimmed and the repeated file type is kept once.
  SupportSettings s = form();
  s.Name = "  Касса ";
  s.FileTypes = {"image", "image"};
  // The value is neither org nor site and still passes, so code that creates a channel has to
  // check the kind itself.
  s.Kind = "whatever";  // the kind is not this check's business
  auto clean = cleanSupport(s);
  ASSERT_TRUE(clean.ok()) << clean.error().Text();
  EXPECT_EQ(clean->Name, "Касса");
  EXPECT_EQ(clean->FileTypes, (std::vector<std::string>{"image"}));
}

// Covers the free-form lists a user types: splitting, normalizing, dropping repeats and the limit
// of 20 items.
TEST(CleanLists, AddressesAndSites) {
  // Spaces, tabs, line breaks, commas and semicolons all separate, within one entry as well as
  // between entries, and empty pieces vanish: three strings become six items.
  EXPECT_EQ(splitList({"a, b;c\n d\te", "", " f "}), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  // Three rewrites in one call: the /8 network loses its host bits, the address given twice is
  // kept once, and the IPv4 address written in IPv6 form comes back as plain IPv4. The order of
  // first appearance is kept.
  auto ips = cleanIPs({"10.1.2.3/8, 203.0.113.5; 203.0.113.5", "::ffff:198.51.100.7"});
  ASSERT_TRUE(ips.ok()) << ips.error().Text();
  EXPECT_EQ(*ips, (std::vector<std::string>{"10.0.0.0/8", "203.0.113.5", "198.51.100.7"}));
  std::vector<std::string> many, dup;
  // 21 different addresses, one more than the limit.
  for (int i = 0; i < 21; ++i) many.push_back("10.0.0." + std::to_string(i));
  EXPECT_EQ(cleanIPs(many).error().Text(), "адресов: не больше 20");
  // 20 different addresses plus a repeat of the first: 21 go in and 20 remain, so the limit is
  // applied after repeats are dropped.
  for (int i = 0; i < 20; ++i) dup.push_back("10.0.0." + std::to_string(i));
  dup.push_back("10.0.0.0");
  EXPECT_TRUE(cleanIPs(dup).ok()) << "21 items that leave 20 pass";

  // Three spellings of one site. A missing scheme becomes https, the closing slash goes and the
  // host is lowercased, after which they are equal and one is left.
  auto sites = cleanSites({"Example.org", "https://example.org/", "https://EXAMPLE.ORG"});
  ASSERT_TRUE(sites.ok()) << sites.error().Text();
  EXPECT_EQ(*sites, (std::vector<std::string>{"https://example.org"}));
  // A port is part of the site and has to survive the rewriting.
  auto port = cleanSites({"shop.example.org:8443"});
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(*port, (std::vector<std::string>{"https://shop.example.org:8443"}));
  // Plain http, a path, a wildcard host and a query are each refused, and the message repeats the
  // entry exactly as it was typed.
  for (const char* bad : {"http://example.org", "https://example.org/path", "https://*.example.org",
                          "https://example.org?x=1"}) {
    auto r = cleanSites({bad});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Text(), base::Sprintf("«%s» — не адрес сайта: пишите как https://example.org, без пути", bad));
  }
  std::vector<std::string> hosts;
  for (int i = 0; i < 21; ++i) hosts.push_back("s" + std::to_string(i) + ".example.org");
  EXPECT_EQ(cleanSites(hosts).error().Text(), "сайтов: не больше 20");
}

// Pins the starting values of both kinds. First come the fields where org and site differ, then
// the ones they share.
TEST(SupportDefaults, TheKindsDiffer) {
  SupportSettings org = supportDefaults("org"), site = supportDefaults("site");
  EXPECT_EQ(org.Feed, "shared");
  EXPECT_EQ(site.Feed, "private");
  EXPECT_TRUE(org.NameRequired);
  EXPECT_FALSE(site.NameRequired);
  EXPECT_FALSE(org.AskContact);
  EXPECT_TRUE(site.AskContact);
  EXPECT_TRUE(org.Files);
  EXPECT_FALSE(site.Files);
  EXPECT_EQ(org.FileTypes, (std::vector<std::string>{"image", "pdf", "text"}));
  EXPECT_EQ(site.FileTypes, (std::vector<std::string>{"image"}));
  for (const auto& s : {org, site}) {
    EXPECT_EQ(s.FileMB, 10);
    EXPECT_EQ(s.PerIP10m, 20);
    EXPECT_EQ(s.PerDay, 300);
    EXPECT_EQ(s.FilesPerVisitorDay, 20);
    EXPECT_EQ(s.RetentionDays, 30);
    // The texts and lists start empty, the name included, so defaults alone are not yet a form
    // that can be saved.
    EXPECT_TRUE(s.AllowIPs.empty() && s.Embed.empty() && s.Name.empty() && s.Hint.empty() && s.Phone.empty());
  }
  // Comparing the dumped text fixes the order of the keys too, and shows that empty lists are
  // written as [] and not left out.
  EXPECT_EQ(base::DumpJson(org.ToJson()),
            R"({"name":"","kind":"org","feed":"shared","nameRequired":true,"askContact":false,"files":true,)"
            R"("fileMB":10,"fileTypes":["image","pdf","text"],"hint":"","phone":"","allowIPs":[],"embed":[],)"
            R"("perIP10m":20,"perDay":300,"filesPerVisitorDay":20,"retentionDays":30})");
}

// How a channel from the service becomes the page's view: where the link comes from, how the
// script tag is built from it, what an unnamed room is called and how the list is sorted.
TEST(SupportChannels, LinkScriptRoomNameAndOrder) {
  // Knows room 1 and no other, so the other rooms used here have to fall back to a numbered name.
  auto names = [](uint64_t id) -> std::optional<std::string> {
    if (id == 1) return std::string("Приёмная");
    return std::nullopt;
  };
  // Has a code but no link, so the link must be put together from the server's address, port
  // included, and the code.
  support::ChannelView withCode{.ID = "ch_a", .Code = "abcdefghijklmn23", .Room = 1, .Created = 10};
  SupportChannel a = supportChannel(withCode, "chat.example.org:7443", names);
  EXPECT_EQ(a.Link, "https://chat.example.org:7443/s/abcdefghijklmn23");
  EXPECT_EQ(a.Script, "<script src=\"https://chat.example.org:7443/s/abcdefghijklmn23/widget.js\" async></script>");
  EXPECT_EQ(a.RoomName, "Приёмная");
  // With neither code nor link, both the link and the script stay empty; a tag built around an
  // empty address would be of no use to the page.
  support::ChannelView bare{.ID = "ch_b", .Room = 9, .Created = 30};
  SupportChannel b = supportChannel(bare, "chat.example.org", names);
  EXPECT_EQ(b.Link, "");
  EXPECT_EQ(b.Script, "");
  EXPECT_EQ(b.RoomName, "комната 9");
  EXPECT_TRUE(b.Settings.FileTypes.empty());
  // No types were set, yet the page must get an array and not null, or code that loops over the
  // list would fail.
  EXPECT_TRUE(base::OrderedJson(b.ToJson())["settings"]["fileTypes"].is_array());
  // Code and link are both present, and the service's link wins over the one that could be built
  // from the code.
  support::ChannelView linked{.ID = "ch_c", .Code = "x", .Link = "https://s.example.org/s/x", .Created = 10};
  EXPECT_EQ(supportChannel(linked, "chat.example.org", names).Link, "https://s.example.org/s/x");
  // The link holds a quote, angle brackets, apostrophes and an ampersand. Each has to come out as
  // an entity, or the quote would end the src attribute and the rest would be read as markup.
  support::ChannelView hostile{.ID = "ch_d", .Link = "https://s.example.org/s/x\"><img src=x onerror='a&b'>"};
  EXPECT_EQ(supportChannel(hostile, "chat.example.org", names).Script,
            "<script src=\"https://s.example.org/s/x&quot;&gt;&lt;img src=x onerror=&#39;a&amp;b&#39;&gt;/widget.js\" "
            "async></script>")
      << "a link from the service stays inside the attribute";
  // Created is 30 for bare and 10 for the other two, so bare moves to the front, newest first, and
  // the tie is left in the order it came in.
  auto list = supportChannels({withCode, bare, linked}, "chat.example.org", names);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ID, "ch_b");
  EXPECT_EQ(list[1].ID, "ch_a") << "equal times keep the service's order";
  EXPECT_EQ(list[2].ID, "ch_c");
}

// Checks that usage is sorted by questions, most first, with ties going to the lower id: room 9
// with 7 questions, then 3 and 5 with 2 each.
TEST(BotUsage, RoomsNamedAndOrdered) {
  bot::Summary s{.Today = {.Questions = 1},
                 .Rooms = {{5, bot::Tally{.Questions = 2}}, {3, bot::Tally{.Questions = 2}}, {9, bot::Tally{.Questions = 7}}},
                 .LastError = bot::LastError{.T = 77, .Error = "credit is used up"}};
  // The names callback knows room 5 alone, so rooms 9 and 3 are given numbered names.
  auto u = botUsage(s, [] { return std::optional<std::map<uint64_t, std::string>>({{5, "Дом"}}); });
  ASSERT_TRUE(u);
  ASSERT_EQ(u->Rooms.size(), 3u);
  EXPECT_EQ(u->Rooms[0].ID, 9u);
  EXPECT_EQ(u->Rooms[0].Name, "комната 9");
  EXPECT_EQ(u->Rooms[1].ID, 3u);
  EXPECT_EQ(u->Rooms[2].Name, "Дом");
  ASSERT_TRUE(u->LastError);
  EXPECT_EQ(u->LastError->Time, 77);
  // The stored error lacks the words "the key's" that the table above has, and still gets the same
  // translation, so the match does not need the full sentence.
  EXPECT_EQ(u->LastError->Error, "у ключа OpenRouter кончились лимит или деньги на счёте");
  // This callback has no names to give at all; usage is still produced, with numbers in place of
  // names.
  auto unnamed = botUsage(s, [] { return std::optional<std::map<uint64_t, std::string>>(); });
  EXPECT_EQ(unnamed->Rooms[2].Name, "комната 5");
  // Without a summary there is no usage, and a null callback is enough in that case.
  EXPECT_FALSE(botUsage(std::nullopt, nullptr));
}

}  // namespace
}  // namespace velmora::desktop
