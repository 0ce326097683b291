/*
 * Puts an icon with a menu on the desktop's panel by serving two D-Bus objects, a
 * StatusNotifierItem and its dbusmenu, over a connection of its own. Start creates a State, runs
 * the bus work on a thread with its own main context and waits for a promise, which becomes true
 * only when the watcher reports a registered host. From then on the thread's loop answers the host
 * out of State, and clicks reach the caller's callback on separate threads. Indicate changes State
 * under its mutex and signals the host to read again; Stop ends the loop and joins the thread.
 */
#include "native/tray.h"

#include <unistd.h>

#include <future>
#include <vector>

#include <gio/gio.h>

#include "native/icon.h"

namespace velmora::native {

namespace {

const char* const kWatcher = "org.kde.StatusNotifierWatcher";
const char* const kWatcherPath = "/StatusNotifierWatcher";
const char* const kItemIface = "org.kde.StatusNotifierItem";
// Registration passes only the bus name, so the host looks for the item at this fixed path. The
// menu's path is told through the item's Menu property.
const char* const kItemPath = "/StatusNotifierItem";
const char* const kMenuIface = "com.canonical.dbusmenu";
const char* const kMenuPath = "/MenuBar";

// GDBus checks incoming calls against this description before a handler runs. A property added
// here also needs a branch in itemProperty, or reading it ends in an error.
const char* const kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="u" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// The argument types here must agree with the format strings that menuMethod unpacks and builds;
// change both together.
const char* const kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
  </signal>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
 </interface>
</node>)xml";

// The menu's entries, in order. Ids are the dbusmenu item ids; 0 is the root.
enum : int { kOpen = 1, kStatus = 2, kSeparator = 3, kLock = 4, kQuit = 5 };

// One line of the menu. For a separator, Label and Enabled are not sent to the host.
struct Entry {
  int Id;
  bool Separator = false;
  std::string Label;
  bool Enabled = true;
};

// dbusmenu reads "_" as the mark of an access key; a status text shows its own underscores.
std::string plainLabel(const std::string& s) {
  // "a_b" becomes "a__b", which the host draws as "a_b".
  std::string out;
  for (char c : s) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

// Builds the whole menu afresh from the current state. The status line is disabled because it is
// only text, and locking is offered only while unlocked.
std::vector<Entry> entries(const std::string& summary, bool unlocked) {
  return {
      {kOpen, false, "Открыть Velmora", true},
      {kStatus, false, plainLabel(summary), false},
      {kSeparator, true, "", true},
      {kLock, false, "Заблокировать", unlocked},
      {kQuit, false, "Выйти из Velmora", true},
  };
}

bool wanted(const std::vector<std::string>& names, const char* name) {
  // An empty list of names asks for all properties.
  if (names.empty()) return true;
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// Returns a floating variant with just the requested properties; the caller must put it into a
// container or sink it.
GVariant* entryProps(const Entry& e, const std::vector<std::string>& names) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (e.Separator) {
    if (wanted(names, "type")) g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    if (wanted(names, "label")) g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(e.Label.c_str()));
    if (wanted(names, "enabled")) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(e.Enabled));
  }
  if (wanted(names, "visible")) g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&b);
}

// "&s" lends a pointer into the array, so each string is copied and the result stays valid after
// the array is released.
std::vector<std::string> strings(GVariant* as) {
  std::vector<std::string> out;
  GVariantIter it;
  g_variant_iter_init(&it, as);
  const gchar* s = nullptr;
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

GVariant* pixmapArray(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    // The pixel bytes are copied into the variant, and "@ay" below takes over its floating
    // reference.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.ARGB.data(), p.ARGB.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", p.Width, p.Height, bytes);
  }
  return g_variant_builder_end(&b);
}

}  // namespace

// Limits the text to 127 UTF-16 units without splitting a character. The fixed prefix takes 10
// units (12 bytes in UTF-8), which leaves 117 for the summary.
std::string trayTooltip(const std::string& summary) {
  std::string text = "Velmora — " + summary;
  size_t units = 0, i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Reads the UTF-8 length from the lead byte: 0xD0 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so
    // three. A stray byte counts as one, so the loop moves on even in malformed text.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    size_t u = len == 4 ? 2 : 1;  // a character beyond the basic plane takes a surrogate pair
    // Checked before advancing: at 126 units a surrogate pair would make 128, so that character is
    // left out whole.
    if (units + u > 127) break;
    units += u;
    // A sequence cut off by the end of the text must not push i past it.
    i += std::min(len, text.size() - i);
  }
  return text.substr(0, i);
}

// Shared by the bus thread and the callers of Tray. After the thread starts, mu guards cb,
// summary, unlocked, revision and conn; busName and pixmaps are filled before that and then only
// read; answered is touched on the bus thread alone.
struct Tray::State {
  std::mutex mu;
  Callbacks cb;
  std::string summary;
  bool unlocked = false;
  uint32_t revision = 1;
  GDBusConnection* conn = nullptr;  // set while the item is on the bus
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  GCancellable* cancel = nullptr;
  std::string busName;
  std::vector<Pixmap> pixmaps;
  std::promise<bool> answer;
  bool answered = false;

  // Members initialize in declaration order, so ctx must stay declared before loop, which is built
  // on it.
  State() : ctx(g_main_context_new()), loop(g_main_loop_new(ctx, FALSE)), cancel(g_cancellable_new()) {}
  ~State() {
    g_object_unref(cancel);
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }
  // A copy would release the same GLib objects twice.
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Settles Start's promise once; a second set_value would throw. A failure before the answer ends
  // the loop, while a watcher lost later changes nothing, so the item can register again when it
  // returns.
  void reply(bool ok) {
    if (answered) return;
    answered = true;
    answer.set_value(ok);
    if (!ok) g_main_loop_quit(loop);
  }

  // Copies the callback under the lock and calls it outside, so the callback may itself call
  // Indicate.
  void command(const char* word) {
    std::function<void(const std::string&)> f;
    {
      std::lock_guard lk(mu);
      f = cb.Command;
    }
    if (!f) return;
    // The host may show the window, lock the account or ask the page: never on the bus thread.
    std::thread([f, w = std::string(word)] { f(w); }).detach();
  }

  // Tests the lock state again, since the host may still show a menu from before it changed. The
  // status line and the separator have no action.
  void click(int id) {
    bool unlocked_;
    {
      std::lock_guard lk(mu);
      unlocked_ = unlocked;
    }
    if (id == kOpen) command("open");
    else if (id == kLock && unlocked_) command("lock");
    else if (id == kQuit) command("quit");
  }

  // Returns copies, so the caller can work through them without holding the mutex.
  std::vector<Entry> menu() {
    std::lock_guard lk(mu);
    return entries(summary, unlocked);
  }
};

namespace {

using State = Tray::State;

void itemMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                GDBusMethodInvocation* inv, gpointer data) {
  auto* s = static_cast<State*>(data);
  // The other declared methods are accepted without effect, but still answered, or the host would
  // wait for its timeout.
  if (g_strcmp0(method, "Activate") == 0) s->command("open");
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* itemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** err,
                       gpointer data) {
  auto* s = static_cast<State*>(data);
  std::string n = name;
  if (n == "Category") return g_variant_new_string("Communications");
  if (n == "Id") return g_variant_new_string("velmora");
  if (n == "Title") return g_variant_new_string("Velmora");
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_uint32(0);
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
    return g_variant_new_string("");
  // Needs no lock, since the pixmaps do not change once the thread runs.
  if (n == "IconPixmap") return pixmapArray(s->pixmaps);
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmapArray({});
  if (n == "ToolTip") {
    std::string tip;
    {
      std::lock_guard lk(s->mu);
      tip = trayTooltip(s->summary);
    }
    // The fields are icon name, icon pixmaps, title and description; the whole text goes in as the
    // title.
    return g_variant_new("(s@a(iiay)ss)", "", pixmapArray({}), tip.c_str(), "");
  }
  // False tells the host that the item has an Activate action of its own and is not merely a menu.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  // GDBus needs an error set whenever a property getter returns null.
  g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// The pointer leads into the given vector and is valid only as long as that is. The root, id 0, is
// no entry and gives null.
const Entry* findEntry(const std::vector<Entry>& all, int id) {
  for (const auto& e : all)
    if (e.Id == id) return &e;
  return nullptr;
}

// Answers each call from one copy of the menu. Every branch must complete the invocation exactly
// once, since completing it also gives up its reference.
void menuMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                GDBusMethodInvocation* inv, gpointer data) {
  auto* s = static_cast<State*>(data);
  std::string m = method;
  auto all = s->menu();
  uint32_t revision;
  {
    std::lock_guard lk(s->mu);
    revision = s->revision;
  }
  if (m == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* namesV = nullptr;
    // "@as" hands over a reference of its own, hence the unref once the names are copied.
    g_variant_get(params, "(ii@as)", &parent, &depth, &namesV);
    auto names = strings(namesV);
    g_variant_unref(namesV);
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    GVariant* layout = nullptr;
    // The menu is one level deep, so depth 0 gives the bare root and any other depth, -1 included,
    // gives the root with all entries. Each entry carries an empty list of children.
    if (parent == 0) {
      if (depth != 0) {
        for (const auto& e : all) {
          g_variant_builder_add(&children, "v",
                                g_variant_new("(i@a{sv}@av)", e.Id, entryProps(e, names), g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0)));
        }
      }
      GVariantBuilder rootProps;
      g_variant_builder_init(&rootProps, G_VARIANT_TYPE("a{sv}"));
      if (wanted(names, "children-display"))
        g_variant_builder_add(&rootProps, "{sv}", "children-display", g_variant_new_string("submenu"));
      layout = g_variant_new("(i@a{sv}@av)", 0, g_variant_builder_end(&rootProps), g_variant_builder_end(&children));
    } else if (const Entry* e = findEntry(all, parent)) {
      layout = g_variant_new("(i@a{sv}@av)", e->Id, entryProps(*e, names), g_variant_builder_end(&children));
    } else {
      // An unfinished builder holds memory; in the other branches g_variant_builder_end releases
      // it.
      g_variant_builder_clear(&children);
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", revision, layout));
    return;
  }
  if (m == "GetGroupProperties") {
    GVariant* idsV = nullptr;
    GVariant* namesV = nullptr;
    g_variant_get(params, "(@ai@as)", &idsV, &namesV);
    auto names = strings(namesV);
    std::vector<int> ids;
    GVariantIter it;
    g_variant_iter_init(&it, idsV);
    gint32 id;
    while (g_variant_iter_next(&it, "i", &id)) ids.push_back(id);
    g_variant_unref(idsV);
    g_variant_unref(namesV);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    // Walking the menu rather than the ids keeps menu order, drops unknown ids and answers
    // duplicates once: ids 5, 1, 1, 9 give entries 1 and 5. No ids at all means every entry.
    for (const auto& e : all) {
      bool asked = ids.empty();
      for (int i : ids) asked = asked || i == e.Id;
      if (asked) g_variant_builder_add(&b, "(i@a{sv})", e.Id, entryProps(e, names));
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    return;
  }
  if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    const Entry* e = findEntry(all, id);
    GVariant* v = nullptr;
    if (e) {
      // Looks the name up in the full property set, so the answer agrees with GetLayout. Sinking
      // the floating variant makes it ours to release; the value found has its own reference.
      GVariant* props = g_variant_ref_sink(entryProps(*e, {}));
      v = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(props);
    }
    // Covers both an unknown id and a property the entry lacks, such as "label" on a separator.
    if (!v) {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s of %d",
                                            name, id);
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@v)", g_variant_new_variant(v)));
    g_variant_unref(v);
    return;
  }
  if (m == "Event") {
    gint32 id = 0;
    const gchar* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    // Only a click acts; other events, such as hovering, are just acknowledged.
    if (g_strcmp0(event, "clicked") == 0) s->click(id);
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  if (m == "EventGroup") {
    GVariantIter* it = nullptr;
    g_variant_get(params, "(a(isvu))", &it);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id;
    const gchar* event;
    GVariant* evData;
    guint32 ts;
    // Each round hands over a new reference to the event's data, which must be dropped even though
    // the data is unused. An unknown id goes into the error list and the remaining events are
    // still handled.
    while (g_variant_iter_next(it, "(i&svu)", &id, &event, &evData, &ts)) {
      g_variant_unref(evData);
      if (!findEntry(all, id)) {
        g_variant_builder_add(&errors, "i", id);
        continue;
      }
      if (g_strcmp0(event, "clicked") == 0) s->click(id);
    }
    g_variant_iter_free(it);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    return;
  }
  if (m == "AboutToShow") {
    // Nothing is prepared on opening: changes are announced as they happen, through LayoutUpdated.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    return;
  }
  if (m == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                           g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    return;
  }
  g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
}

GVariant* menuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** err,
                       gpointer) {
  std::string n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// Last step of the start: a failed call, a value that is not boolean and a plain false all count
// as having no host.
void onHost(GObject* src, GAsyncResult* res, gpointer data) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
  if (err) g_error_free(err);
  bool host = false;
  if (r) {
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    // The reply type promises only some variant, so the inner type is checked before it is read as
    // a boolean.
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(v);
    if (v) g_variant_unref(v);
    g_variant_unref(r);
  }
  static_cast<State*>(data)->reply(host);
}

// Second step of the start, also reached when a returning watcher takes the item again. A failure
// then is ignored by reply, since the answer was given long before.
void onRegistered(GObject* src, GAsyncResult* res, gpointer data) {
  auto* s = static_cast<State*>(data);
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
  if (!r) {
    if (err) g_error_free(err);
    s->reply(false);
    return;
  }
  g_variant_unref(r);
  if (s->answered) return;  // a returning watcher: the item is back, nothing to answer
  // A watcher can run with no panel drawing icons, so registration alone does not show that the
  // item is visible.
  g_dbus_connection_call(G_DBUS_CONNECTION(src), kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, s->cancel, onHost, s);
}

// Called if the watcher is already there when the watch begins, and again each time it gains an
// owner, so the item registers anew after the desktop's panel restarts.
void watcherAppeared(GDBusConnection* conn, const gchar*, const gchar*, gpointer data) {
  auto* s = static_cast<State*>(data);
  g_dbus_connection_call(conn, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", s->busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, s->cancel,
                         onRegistered, s);
}

// Also called when the watch begins and the name has no owner, which lets Start fail at once
// instead of waiting.
void watcherVanished(GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->reply(false); }

// The result belongs to *node, which the caller releases; both are null if the XML does not parse.
GDBusInterfaceInfo* interfaceInfo(const char* xml, GDBusNodeInfo** node) {
  *node = g_dbus_node_info_new_for_xml(xml, nullptr);
  return *node ? (*node)->interfaces[0] : nullptr;
}

// Body of the bus thread, from connecting to cleaning up. Taking the shared pointer by value keeps
// State alive for the GLib callbacks, which carry only a raw pointer.
void run(std::shared_ptr<State> s) {
  // Must come before the connection is used: GDBus delivers object calls, name watches and async
  // results to the context that was the thread's default when they were set up. Otherwise they
  // would not reach this loop.
  g_main_context_push_thread_default(s->ctx);
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  GDBusConnection* conn = nullptr;
  if (address) {
    // A private connection rather than the process's shared one, so that closing it below affects
    // only the tray.
    conn = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
  }
  if (err) g_clear_error(&err);
  if (!conn) {
    // Without a reply on this early exit, Start would wait forever.
    s->reply(false);
    g_main_context_pop_thread_default(s->ctx);
    return;
  }
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  GDBusNodeInfo* itemNode = nullptr;
  GDBusNodeInfo* menuNode = nullptr;
  // The null slot is the property setter; every property in the XML is read-only.
  GDBusInterfaceVTable itemVt{itemMethod, itemProperty, nullptr, {}};
  GDBusInterfaceVTable menuVt{menuMethod, menuProperty, nullptr, {}};
  guint itemId = g_dbus_connection_register_object(conn, kItemPath, interfaceInfo(kItemXml, &itemNode), &itemVt,
                                                   s.get(), nullptr, nullptr);
  guint menuId = g_dbus_connection_register_object(conn, kMenuPath, interfaceInfo(kMenuXml, &menuNode), &menuVt,
                                                   s.get(), nullptr, nullptr);
  // The name is requested after both objects are registered, so whoever sees it finds them in
  // place.
  GVariant* owned = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", s->busName.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 ownedReply = 0;
  if (owned) {
    g_variant_get(owned, "(u)", &ownedReply);
    g_variant_unref(owned);
  }
  guint watchId = 0;
  if (itemId && menuId && ownedReply == 1) {
    {
      std::lock_guard lk(s->mu);
      // Published only now, so Indicate sends signals only once the item is exported under its
      // name.
      s->conn = conn;
    }
    // Its first callback, appeared or vanished, arrives inside the loop below and sets the start
    // in motion.
    watchId = g_bus_watch_name_on_connection(conn, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, watcherAppeared,
                                             watcherVanished, s.get(), nullptr);
    // Runs until Stop or a failed start quits the loop.
    g_main_loop_run(s->loop);
  } else {
    s->reply(false);
  }
  {
    // Cleared before the connection closes. An Indicate already under way holds its own reference
    // and can finish.
    std::lock_guard lk(s->mu);
    s->conn = nullptr;
  }
  // Calls still pending end early, but their callbacks are yet to come; the iteration further down
  // delivers them.
  g_cancellable_cancel(s->cancel);
  if (watchId) g_bus_unwatch_name(watchId);
  if (itemId) g_dbus_connection_unregister_object(conn, itemId);
  if (menuId) g_dbus_connection_unregister_object(conn, menuId);
  // Leaving the bus drops the name, which tells the watcher that the item is gone.
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  // Runs the remaining callbacks while State is alive and its context is still the thread's
  // default.
  while (g_main_context_iteration(s->ctx, FALSE)) {
  }
  g_object_unref(conn);
  if (itemNode) g_dbus_node_info_unref(itemNode);
  if (menuNode) g_dbus_node_info_unref(menuNode);
  g_main_context_pop_thread_default(s->ctx);
}

}  // namespace

Tray::Tray() = default;

// Destroying a thread that is still joinable would end the program, so Stop must come first.
Tray::~Tray() { Stop(); }

// Ends an earlier run, then blocks until the watcher's answer is known. After a failure the thread
// is joined but State stays, so the latest summary is there for another attempt.
bool Tray::Start(Callbacks cb) {
  Stop();
  std::future<bool> answer;
  {
    std::lock_guard lk(mu_);
    auto s = std::make_shared<State>();
    s->cb = std::move(cb);
    if (s_) {  // the state told before the start is the first one shown
      std::lock_guard slk(s_->mu);
      s->summary = s_->summary;
      s->unlocked = s_->unlocked;
    }
    // The process id keeps instances apart: process 4321 asks for
    // "org.kde.StatusNotifierItem-4321-1".
    s->busName = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    s->pixmaps = IconPixmaps();
    answer = s->answer.get_future();
    s_ = s;
    thread_ = std::thread([s] { run(s); });
  }
  // Waits without mu_, so an Indicate from another thread is not held up meanwhile.
  bool ok = answer.get();
  if (!ok) {
    std::lock_guard lk(mu_);
    // A Stop on another thread may have joined it already, hence the check.
    if (thread_.joinable()) thread_.join();
  }
  return ok;
}

// May be called before Start: it then makes a State without a thread, which only remembers the
// values until Start copies them.
void Tray::Indicate(const std::string& summary, bool unlocked) {
  std::shared_ptr<State> s;
  {
    std::lock_guard lk(mu_);
    if (!s_) s_ = std::make_shared<State>();
    s = s_;
  }
  GDBusConnection* conn = nullptr;
  uint32_t revision;
  {
    std::lock_guard lk(s->mu);
    s->summary = summary;
    s->unlocked = unlocked;
    revision = ++s->revision;
    // The extra reference keeps the connection valid after the lock is released, even if the bus
    // thread closes it at that moment.
    if (s->conn) conn = G_DBUS_CONNECTION(g_object_ref(s->conn));
  }
  if (!conn) return;
  // A failed signal only leaves the host with the old text until it asks again.
  g_dbus_connection_emit_signal(conn, nullptr, kItemPath, kItemIface, "NewToolTip", nullptr, nullptr);
  // Parent 0 is the root, so the host fetches the whole layout again; the raised revision marks it
  // as newer.
  g_dbus_connection_emit_signal(conn, nullptr, kMenuPath, kMenuIface, "LayoutUpdated",
                                g_variant_new("(ui)", revision, 0), nullptr);
  g_object_unref(conn);
}

// Does nothing when no thread runs, so repeated calls do no harm. Holding mu_ during the join
// cannot deadlock, because the bus thread never takes it and callbacks run on threads of their
// own. State is kept for the next Start.
void Tray::Stop() {
  std::lock_guard lk(mu_);
  if (!thread_.joinable()) return;
  g_main_loop_quit(s_->loop);
  thread_.join();
}

}  // namespace velmora::native
