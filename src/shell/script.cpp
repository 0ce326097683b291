/*
 * Builds the JavaScript that gives a page its window.velmora object. In the page, each call gets a
 * number, is kept in pending as a promise and leaves as JSON text through the browser binding;
 * reply on __velmoraInternal later settles it by that number. Events arrive through emit, and
 * dropped files wait under their own number until dropDone. The script takes the binding into a
 * local variable before deleting it from window, and does nothing if window.velmora already
 * exists, so a second run in the same page is harmless. BridgeScript fills in the binding's name
 * and the method table.
 */
#include "shell/script.h"

#include "base/json.h"

namespace velmora::shell {

namespace {

// The script's body; "@BINDING@" and "@METHODS@" are filled in.
const char* const kScript = R"JS((() => {
  if (window.velmora) return;
  const call = window["@BINDING@"];
  if (typeof call !== "function") return;
  try { delete window["@BINDING@"]; } catch (e) {}
  const methods = @METHODS@;
  const pending = new Map();
  const listeners = new Map();
  const dropCallbacks = new Set();
  const dropped = new Map();
  let next = 1;
  let closing = false;
  const send = (obj, method, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    try {
      call(JSON.stringify({ id, obj, method, args }));
    } catch (e) {
      pending.delete(id);
      reject(String(e && e.message || e));
    }
  });
  const internal = {
    reply(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value === undefined ? null : value); else p.reject(String(value));
    },
    emit(name, payload) {
      const set = listeners.get(name);
      if (!set) return;
      for (const cb of Array.from(set)) {
        try { cb(payload); } catch (e) { setTimeout(() => { throw e; }); }
      }
    },
    dropped,
    dropDone(id, x, y, paths) {
      dropped.delete(id);
      for (const cb of Array.from(dropCallbacks)) {
        try { cb(x, y, paths); } catch (e) { setTimeout(() => { throw e; }); }
      }
    },
    setClosing(v) { closing = !!v; },
  };
  Object.defineProperty(window, "__velmoraInternal", { value: Object.freeze(internal), enumerable: false });
  const api = {};
  for (const obj of Object.keys(methods)) {
    const o = {};
    for (const m of methods[obj]) o[m] = (...args) => send(obj, m, args);
    api[obj] = Object.freeze(o);
  }
  for (const obj of ["App", "Calls", "System", "Updates"]) if (!api[obj]) api[obj] = Object.freeze({});
  api.on = (event, cb) => {
    if (typeof cb !== "function") return () => {};
    let set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    const entry = (p) => cb(p);
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const isWeb = (url) => { try { const u = new URL(String(url)); return u.protocol === "http:" || u.protocol === "https:"; } catch (e) { return false; } };
  api.runtime = Object.freeze({
    async ClipboardSetText(text) {
      try { await navigator.clipboard.writeText(String(text)); return true; } catch (e) {}
      try {
        const t = document.createElement("textarea");
        t.value = String(text);
        t.style.position = "fixed"; t.style.opacity = "0";
        document.body.appendChild(t); t.select();
        const ok = document.execCommand("copy");
        t.remove();
        return !!ok;
      } catch (e) { return false; }
    },
    BrowserOpenURL(url) { if (isWeb(url)) send("__shell", "BrowserOpenURL", [String(url)]).catch(() => {}); },
    // The frame follows the page's theme: "dark", "light", anything else the system's default.
    WindowSetTheme(theme) { send("__shell", "SetTheme", [String(theme)]).catch(() => {}); },
    WindowUnminimise() { send("__shell", "WindowUnminimise", []).catch(() => {}); },
    WindowShow() { send("__shell", "WindowShow", []).catch(() => {}); },
    OnFileDrop(cb) {
      if (typeof cb !== "function") return () => {};
      const entry = (x, y, paths) => cb(x, y, paths);
      dropCallbacks.add(entry);
      return () => { dropCallbacks.delete(entry); };
    },
  });
  Object.defineProperty(window, "velmora", { value: Object.freeze(api), enumerable: true });
  // Links to the web leave the window for the system's browser.
  document.addEventListener("click", (e) => {
    const a = e.target && e.target.closest ? e.target.closest("a[href]") : null;
    if (!a) return;
    const href = a.href;
    if (isWeb(href) && new URL(href).origin !== location.origin) {
      e.preventDefault();
      api.runtime.BrowserOpenURL(href);
    }
  }, true);
  const open = window.open;
  window.open = function (url, ...rest) {
    if (url !== undefined && isWeb(new URL(String(url), location.href).href) && new URL(String(url), location.href).origin !== location.origin) {
      api.runtime.BrowserOpenURL(new URL(String(url), location.href).href);
      return null;
    }
    return open.call(window, url, ...rest);
  };
  // Dropped files: the window looks up their paths and calls the page's drop callbacks.
  let dropId = 1;
  window.addEventListener("dragover", (e) => { if (e.dataTransfer && Array.from(e.dataTransfer.types || []).includes("Files")) e.preventDefault(); });
  window.addEventListener("drop", (e) => {
    const files = e.dataTransfer ? Array.from(e.dataTransfer.files || []) : [];
    if (!files.length) return;
    e.preventDefault();
    const id = dropId++;
    dropped.set(id, files);
    send("__shell", "Drop", [id, e.clientX, e.clientY, files.length]).catch(() => dropped.delete(id));
  });
  // The browser's own menu (view source, inspect, save page) has no place in the program: it
  // stays only in text fields, for copy and paste. The page's own menus cancel the event first.
  window.addEventListener("contextmenu", (e) => {
    if (e.defaultPrevented) return;
    const t = e.target;
    if (t && t.closest && t.closest("input, textarea, [contenteditable]:not([contenteditable='false'])")) return;
    e.preventDefault();
  });
  // Closing the window asks the host first (the window answers the unload question).
  window.addEventListener("beforeunload", (e) => {
    if (closing) return;
    e.preventDefault();
    e.returnValue = "";
  });
})();)JS";

// Replaces every occurrence in place, going left to right. The text to look for must not be empty:
// an empty text is found at every position, so the loop would never end.
void replaceAll(std::string& s, const std::string& what, const std::string& with) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again: "a" to "aa" turns "aba" into "aabaa" and stops.
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size())) s.replace(p, what.size(), with);
}

}  // namespace

// Turns a table of object names and their method names into the finished script. An entry "App"
// with the method "Lock" becomes velmora.App.Lock(...) in the page, which sends the object name,
// the method name and the arguments as one message and returns a promise.
std::string BridgeScript(const std::map<std::string, std::vector<std::string>>& methods) {
  std::string s = kScript;
  // Made an object from the start, so that a table with nothing to publish still gives the script
  // something to walk; Object.keys would throw on null.
  base::Json m = base::Json::object();
  for (const auto& [obj, names] : methods) {
    // Other names are left out, so the page gets no functions for them. The script repeats these
    // four names to add an empty object for each one absent from the table, so the two lists have
    // to change together. A new name must also stay clear of "on" and "runtime", which the script
    // sets on the same object afterwards.
    if (obj == "App" || obj == "Calls" || obj == "System" || obj == "Updates") m[obj] = names;
  }
  // The name appears twice in the script, where it is read and where it is deleted, and both must
  // match. It lands between double quotes without escaping, so it must not contain a quote or a
  // backslash.
  replaceAll(s, "@BINDING@", kBindingName);
  // The JSON text stands as a JavaScript expression and needs no quotes around it. It goes in
  // last, so nothing in the method names is taken for the binding's placeholder.
  replaceAll(s, "@METHODS@", base::DumpJson(m));
  return s;
}

}  // namespace velmora::shell
