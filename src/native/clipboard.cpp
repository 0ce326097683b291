/*
 * Puts file lists and an optional text on the X clipboard and goes on answering requests for them.
 * CopyFiles fills a Held with its own connection, makes its window the owner of CLIPBOARD and
 * starts a thread in serve, which hands each request to answer. The data and atoms are set before
 * the thread starts and only read afterwards, so they need no lock. The atomic done reports that a
 * thread has finished, and the stop pipe tells it to finish.
 */
#include "native/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <xcb/xcb.h>

#include "native/files.h"

namespace velmora::native {

std::string uriList(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) out += FileURI(p) + "\r\n";
  return out;
}

std::string gnomeCopiedFiles(const std::vector<std::string>& paths) {
  std::string out = "copy";
  for (const auto& p : paths) out += "\n" + FileURI(p);
  return out;
}

bool CanCopyFiles() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

namespace {
// Asks the server for the atom's number, creating the atom if it does not exist, and waits for the
// reply. The reply is allocated by xcb and must be freed; no reply gives XCB_NONE, which CopyFiles
// treats as failure.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  if (!r) return XCB_NONE;
  xcb_atom_t a = r->atom;
  std::free(r);
  return a;
}
}  // namespace

struct ClipboardOwner::Held {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  xcb_atom_t clipboard = 0, targets = 0, uris = 0, gnome = 0, utf8 = 0;
  std::string uriData, gnomeData, text;
  int stop[2] = {-1, -1};
  std::atomic<bool> done{false};
  std::thread thread;

  // The byte wakes the poll in serve. The thread uses the connection and the pipe until it has
  // been joined, so both are closed only then. The checks let a Held that CopyFiles gave up
  // halfway be destroyed too.
  ~Held() {
    if (stop[1] >= 0) (void)!::write(stop[1], "x", 1);
    if (thread.joinable()) thread.join();
    if (stop[0] >= 0) ::close(stop[0]);
    if (stop[1] >= 0) ::close(stop[1]);
    if (c) xcb_disconnect(c);
  }

  void answer(const xcb_selection_request_event_t* req) {
    // Older clients may send no property; the convention is then to use the target's atom as the
    // property name.
    xcb_atom_t prop = req->property == XCB_NONE ? req->target : req->property;
    bool ok = true;
    if (req->target == targets) {
      std::vector<xcb_atom_t> offered = {targets, uris, gnome};
      if (!text.empty()) offered.push_back(utf8);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, prop, XCB_ATOM_ATOM, 32, uint32_t(offered.size()),
                          offered.data());
    } else if (req->target == uris || req->target == gnome || (req->target == utf8 && !text.empty())) {
      const std::string& d = req->target == uris ? uriData : req->target == gnome ? gnomeData : text;
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, prop, req->target, 8, uint32_t(d.size()), d.data());
    } else {
      ok = false;
    }
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = req->time;
    n.requestor = req->requestor;
    n.selection = req->selection;
    n.target = req->target;
    // A refusal is also answered, with no property, or the requestor would go on waiting.
    n.property = ok ? prop : XCB_NONE;
    xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    xcb_flush(c);
  }

  void serve() {
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop[0], POLLIN, 0}};
    for (;;) {
      // xcb may already have read events into its own queue, where poll on the socket does not see
      // them, so the queue is emptied before each wait.
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        // The top bit only marks events sent by another client.
        uint8_t type = ev->response_type & 0x7f;
        bool lost = false;
        if (type == XCB_SELECTION_REQUEST) {
          answer(reinterpret_cast<xcb_selection_request_event_t*>(ev));
        } else if (type == XCB_SELECTION_CLEAR) {
          lost = true;  // another owner took the clipboard
        }
        std::free(ev);
        if (lost) {
          done = true;
          return;
        }
      }
      if (xcb_connection_has_error(c)) break;
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents) break;
    }
    done = true;
  }
};

ClipboardOwner::ClipboardOwner() = default;
ClipboardOwner::~ClipboardOwner() = default;

base::Status ClipboardOwner::CopyFiles(const std::vector<std::string>& paths, const std::string& text) {
  auto h = std::make_unique<Held>();
  h->c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(h->c)) return ErrClipboardBusy;
  h->uriData = uriList(paths);
  h->gnomeData = gnomeCopiedFiles(paths);
  h->text = text;
  // Without the incremental transfer a value must fit in one request.
  size_t limit = size_t(xcb_get_maximum_request_length(h->c)) * 4;
  size_t biggest = std::max({h->uriData.size(), h->gnomeData.size(), h->text.size()});
  if (biggest + 64 > limit) return ErrClipboardMemory;
  h->clipboard = atom(h->c, "CLIPBOARD");
  h->targets = atom(h->c, "TARGETS");
  h->uris = atom(h->c, "text/uri-list");
  h->gnome = atom(h->c, "x-special/gnome-copied-files");
  h->utf8 = atom(h->c, "UTF8_STRING");
  if (!h->clipboard || !h->targets || !h->uris || !h->gnome || !h->utf8) return ErrClipboardBusy;
  const xcb_setup_t* setup = xcb_get_setup(h->c);
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  if (!screen) return ErrClipboardBusy;
  h->window = xcb_generate_id(h->c);
  xcb_create_window(h->c, XCB_COPY_FROM_PARENT, h->window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, 0, nullptr);
  xcb_set_selection_owner(h->c, h->window, h->clipboard, XCB_CURRENT_TIME);
  // Setting the owner has no reply of its own, so the server is asked who owns the clipboard now.
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(h->c, xcb_get_selection_owner(h->c, h->clipboard), nullptr);
  bool ours = owner && owner->owner == h->window;
  std::free(owner);
  if (!ours) return ErrClipboardSet;
  if (::pipe2(h->stop, O_CLOEXEC) != 0) return ErrClipboardMemory;
  // The Held stays at the same address when its unique_ptr moves into held_, so the thread's
  // pointer remains valid.
  Held* raw = h.get();
  h->thread = std::thread([raw] { raw->serve(); });
  std::lock_guard lk(mu_);
  // Owners that lost the clipboard have ended; only the new one is kept.
  std::erase_if(held_, [](const std::unique_ptr<Held>& old) { return old->done.load(); });
  held_.push_back(std::move(h));
  return base::Status::Ok();
}

}  // namespace velmora::native
