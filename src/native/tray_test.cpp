/*
 * Tests the tray icon over the session bus, with the test playing the panel. A FakeWatcher takes
 * the item's registration, and the address it lists goes into Host::item, which Host needs before
 * it can read properties and the menu or send clicks. Words coming back through the callbacks pile
 * up in Commands, where a test waits for one and then takes the list to see that nothing else
 * arrived.
 */
#include "native/tray.h"

#include <gtest/gtest.h>

#include <set>

#include "desktop_fakes/fakes.h"
#include "native/dbus.h"

namespace velmora::native {
namespace {

using testing::FakeWatcher;
using testing::WaitUntil;

// The prefix takes 10 of the 127 units, the dash counting as one, which leaves 117 for the
// summary: 117 letters pass whole and 130 are cut to 117.
TEST(TrayTooltip, CutAt127Units) {
  std::string long130(130, 'a');
  // Each of these is four bytes in UTF-8 but two UTF-16 units, so the expected cut below counts 4
  // bytes a character.
  std::string emoji;
  for (int i = 0; i < 60; ++i) emoji += "😀";  // two units each
  struct Case {
    std::string summary, want;
  } cases[] = {
      {"на связи", "Velmora — на связи"},
      {std::string(117, 'b'), "Velmora — " + std::string(117, 'b')},
      {long130, "Velmora — " + std::string(117, 'a')},
      // 10 + 58 pairs = 126 units; the next pair would make 128, so it is left out whole.
      {emoji, "Velmora — " + emoji.substr(0, 58 * 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(trayTooltip(c.summary), c.want) << c.summary.size();
}

// The host's side of the item: reads its properties and menu and clicks, over the session bus.
struct Host {
  Bus bus;
  std::string item;

  // Returns the value unwrapped from its variant, with a reference the caller must release, or
  // null after recording a failure.
  GVariant* prop(const char* iface, const char* path, const char* name) {
    auto r = Call(bus.get(), item.c_str(), path, "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", iface, name), "(v)");
    if (!r.ok()) {
      ADD_FAILURE() << r.error().Text();
      return nullptr;
    }
    GVariant* v = nullptr;
    g_variant_get(r->get(), "(v)", &v);
    return v;
  }
  std::string text(const char* name) {
    GVariant* v = prop("org.kde.StatusNotifierItem", "/StatusNotifierItem", name);
    if (!v) return "";
    // An object path is accepted as well as a string; for other types g_variant_get_string returns
    // null, which std::string cannot take.
    std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(v, nullptr)
                        : "";
    g_variant_unref(v);
    return s;
  }
  std::string tooltip() {
    GVariant* v = prop("org.kde.StatusNotifierItem", "/StatusNotifierItem", "ToolTip");
    if (!v) return "";
    const gchar* title = nullptr;
    g_variant_get(v, "(&sa(iiay)&ss)", nullptr, nullptr, &title, nullptr);
    // The title points into v, so it is copied before v is released.
    std::string s = title;
    g_variant_unref(v);
    return s;
  }
  struct MenuItem {
    int Id;
    std::string Type, Label;
    bool Enabled;
  };
  // Asks for the root (id 0) with every level below it (-1) and returns the root's direct children
  // in order, so a test can address rows by index.
  std::vector<MenuItem> menu() {
    auto r = Call(bus.get(), item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    std::vector<MenuItem> out;
    if (!r.ok()) {
      ADD_FAILURE() << r.error().Text();
      return out;
    }
    GVariant* layout = nullptr;
    g_variant_get(r->get(), "(u@(ia{sv}av))", nullptr, &layout);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Each child arrives boxed in a variant of its own; the box, the child and its property map
      // are separate references, each released below.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      GVariant* props = nullptr;
      MenuItem m{};
      g_variant_get(child, "(i@a{sv}av)", &m.Id, &props, nullptr);
      const gchar* s = nullptr;
      if (g_variant_lookup(props, "type", "&s", &s)) m.Type = s;
      if (g_variant_lookup(props, "label", "&s", &s)) m.Label = s;
      // A row without this property counts as enabled. The local must be a gboolean, which is
      // wider than bool, because the lookup writes that many bytes.
      gboolean en = TRUE;
      g_variant_lookup(props, "enabled", "b", &en);
      m.Enabled = en;
      out.push_back(m);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    return out;
  }
  void click(int id) {
    auto r = Call(bus.get(), item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    EXPECT_TRUE(r.ok()) << r.error().Text();
  }
  void activate() {
    auto r = Call(bus.get(), item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                  g_variant_new("(ii)", 0, 0), nullptr);
    EXPECT_TRUE(r.ok()) << r.error().Text();
  }
};

struct Commands {
  std::mutex mu;
  std::vector<std::string> words;
  // The callback keeps a plain pointer to this object and runs on other threads, so the object
  // must outlive the calls and words is touched only under the mutex.
  Callbacks callbacks() {
    return {[this](const std::string& w) {
      std::lock_guard lk(mu);
      words.push_back(w);
    }};
  }
  bool waitFor(const std::string& w) {
    return WaitUntil([&] {
      std::lock_guard lk(mu);
      return std::find(words.begin(), words.end(), w) != words.end();
    });
  }
  std::vector<std::string> take() {
    std::lock_guard lk(mu);
    return std::exchange(words, {});
  }
};

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::PrivateSession()) GTEST_SKIP() << "needs the private desktop session of run-in-desktop-session";
    auto bus = SessionBus();
    ASSERT_TRUE(bus.ok());
    host.bus = std::move(*bus);
  }
  Host host;
  std::shared_ptr<Commands> commands = std::make_shared<Commands>();
};

TEST_F(TrayTest, ItemMenuAndCommands) {
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.Start());
  Tray tray;
  // Set before Start, so the first tooltip and menu must already carry it.
  tray.Indicate("на связи", true);
  ASSERT_TRUE(tray.Start(commands->callbacks()));
  auto items = watcher.Items();
  ASSERT_EQ(items.size(), 1u);
  host.item = items[0];

  EXPECT_EQ(host.text("Title"), "Velmora");
  EXPECT_EQ(host.text("Status"), "Active");
  EXPECT_EQ(host.text("Menu"), "/MenuBar");
  EXPECT_EQ(host.tooltip(), "Velmora — на связи");
  GVariant* pixmaps = host.prop("org.kde.StatusNotifierItem", "/StatusNotifierItem", "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  std::vector<int> sizes;
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    gint32 w, h;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, i, "(ii@ay)", &w, &h, &bytes);
    EXPECT_EQ(w, h);
    // Four bytes a pixel without row padding: a 16 by 16 icon takes 1024.
    EXPECT_EQ(g_variant_get_size(bytes), size_t(w) * size_t(h) * 4);
    sizes.push_back(w);
    g_variant_unref(bytes);
  }
  g_variant_unref(pixmaps);
  EXPECT_EQ(sizes, (std::vector<int>{256, 128, 96, 64, 48, 40, 32, 24, 20, 16}));

  auto menu = host.menu();
  ASSERT_EQ(menu.size(), 5u);
  EXPECT_EQ(menu[0].Label, "Открыть Velmora");
  EXPECT_EQ(menu[1].Label, "на связи");
  EXPECT_FALSE(menu[1].Enabled);
  EXPECT_EQ(menu[2].Type, "separator");
  EXPECT_EQ(menu[3].Label, "Заблокировать");
  EXPECT_TRUE(menu[3].Enabled);
  EXPECT_EQ(menu[4].Label, "Выйти из Velmora");

  host.activate();
  EXPECT_TRUE(commands->waitFor("open"));
  EXPECT_EQ(commands->take(), std::vector<std::string>{"open"});
  // Rows 1 and 2, the state line and the separator, are left out. Clicks go by the id the menu
  // reported, not by the index.
  for (auto [index, word] : {std::pair{0, "open"}, {3, "lock"}, {4, "quit"}}) {
    host.click(menu[size_t(index)].Id);
    EXPECT_TRUE(commands->waitFor(word)) << word;
    EXPECT_EQ(commands->take(), std::vector<std::string>{word});
  }

  // A new state is announced, and the host reads it: cut tooltip, greyed lock that does nothing.
  std::atomic<int> tips{0}, layouts{0};
  // Declared after the counters its callback writes to, so it is destroyed before them.
  SignalLoop signals;
  signals.Subscribe(host.bus.get(), host.item.c_str(), nullptr, nullptr, nullptr, [&](const char* s, GVariant*) {
    if (g_strcmp0(s, "NewToolTip") == 0) ++tips;
    if (g_strcmp0(s, "LayoutUpdated") == 0) ++layouts;
  });
  // The subscription is in place once a round trip to the bus has passed.
  host.text("Title");
  tray.Indicate(std::string(130, 'x'), false);
  EXPECT_TRUE(WaitUntil([&] { return tips > 0 && layouts > 0; }));
  EXPECT_EQ(host.tooltip(), "Velmora — " + std::string(117, 'x'));
  menu = host.menu();
  ASSERT_EQ(menu.size(), 5u);
  EXPECT_FALSE(menu[3].Enabled);
  // The greyed row yields nothing to wait for, so the click on the first row gives the wait an
  // end; the list must then hold "open" alone.
  host.click(menu[3].Id);
  host.click(menu[0].Id);
  EXPECT_TRUE(commands->waitFor("open"));
  EXPECT_EQ(commands->take(), std::vector<std::string>{"open"});

  tray.Stop();
  EXPECT_TRUE(WaitUntil([&] { return watcher.Items().empty(); }));
}

// Indicate is not called again here, so the tooltip after the watcher's return has to come from
// the state the tray kept.
TEST_F(TrayTest, ReturningWatcherGetsTheItemAgain) {
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.Start());
  Tray tray;
  tray.Indicate("3 непрочитанных", true);
  ASSERT_TRUE(tray.Start(commands->callbacks()));
  watcher.Stop();
  ASSERT_TRUE(watcher.Start());
  ASSERT_TRUE(WaitUntil([&] { return watcher.Items().size() == 1; }));
  host.item = watcher.Items()[0];
  EXPECT_EQ(host.tooltip(), "Velmora — 3 непрочитанных");
}

// Start fails first with no watcher at all, then on the same Tray with a watcher that has no host,
// so a failed Start must leave the object usable.
TEST_F(TrayTest, NoWatcherOrNoHostIsNoTray) {
  Tray tray;
  EXPECT_FALSE(tray.Start(commands->callbacks()));
  FakeWatcher hostless(false);
  ASSERT_TRUE(hostless.Start());
  EXPECT_FALSE(tray.Start(commands->callbacks()));
  // The item left the bus with its thread: the watcher drops it.
  EXPECT_TRUE(WaitUntil([&] { return hostless.Items().empty(); }));
  tray.Stop();  // nothing runs: nothing to do
}

}  // namespace
}  // namespace velmora::native
