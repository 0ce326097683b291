// A stand-in for the program behind window.velmora, for browser tests and the dev preview:
// it records every bound call, answers from a script, and emits events on request.
// Self-contained on purpose, so tests can bundle it alone and install it before the page runs.

/** A scripted answer: a plain value, or one of the forms below. */
export type FakeAnswer =
  | unknown
  | { $reject: string }
  | { $seq: unknown[] }
  | { $delay: number; value?: unknown; reject?: string }
  | { $never: true };

export interface FakeScript {
  /** "Obj.Method" → answer. A method exists only when it has an answer here. */
  answers?: Record<string, FakeAnswer>;
  /** Functions for answers that depend on arguments, set from inside the page. */
  handlers?: Record<string, (...args: unknown[]) => unknown>;
}

export interface FakeCall {
  obj: string;
  name: string;
  args: unknown[];
  at: number;
}

export interface FakeHost {
  calls: FakeCall[];
  clipboard: string[];
  opened: string[];
  emit(event: string, payload?: unknown): void;
  answer(key: string, value: FakeAnswer): void;
  handle(key: string, fn: (...args: unknown[]) => unknown): void;
  remove(key: string): void;
  callsOf(key: string): unknown[][];
  drop(x: number, y: number, paths: string[]): void;
  listeners(event: string): number;
}

declare global {
  interface Window {
    __fake?: FakeHost;
  }
}

type Method = (...args: unknown[]) => Promise<unknown>;

export function installFakeHost(script: FakeScript = {}): FakeHost {
  const answers = new Map<string, FakeAnswer>(Object.entries(script.answers ?? {}));
  const handlers = new Map<string, (...args: unknown[]) => unknown>(Object.entries(script.handlers ?? {}));
  const seqPos = new Map<string, number>();
  const subs = new Map<string, Set<(p: unknown) => void>>();
  const drops = new Set<(x: number, y: number, paths: string[]) => void>();
  const objects: Record<string, Record<string, Method>> = { App: {}, Calls: {}, System: {}, Updates: {} };

  const reply = (key: string, args: unknown[]): Promise<unknown> => {
    const h = handlers.get(key);
    if (h) {
      try {
        return Promise.resolve(h(...args));
      } catch (e) {
        return Promise.reject(typeof e === "string" ? e : String((e as Error).message ?? e));
      }
    }
    let a = answers.get(key);
    if (a && typeof a === "object" && "$seq" in (a as object)) {
      const list = (a as { $seq: unknown[] }).$seq;
      const i = seqPos.get(key) ?? 0;
      seqPos.set(key, i + 1);
      a = list[Math.min(i, list.length - 1)];
    }
    if (a && typeof a === "object") {
      const r = a as Record<string, unknown>;
      if ("$reject" in r) return Promise.reject(String(r.$reject));
      if ("$never" in r) return new Promise(() => {});
      if ("$delay" in r) {
        return new Promise((res, rej) =>
          setTimeout(() => (r.reject !== undefined ? rej(String(r.reject)) : res(r.value ?? null)), Number(r.$delay)),
        );
      }
    }
    return Promise.resolve(a === undefined ? null : a);
  };

  const define = (key: string) => {
    const [obj, name] = key.split(".");
    if (!objects[obj]) return;
    objects[obj][name] = (...args: unknown[]) => {
      fake.calls.push({ obj, name, args: JSON.parse(JSON.stringify(args ?? [])), at: Date.now() });
      return reply(key, args);
    };
  };
  const undefine = (key: string) => {
    const [obj, name] = key.split(".");
    if (objects[obj]) delete objects[obj][name];
  };

  const fake: FakeHost = {
    calls: [],
    clipboard: [],
    opened: [],
    emit(event, payload = null) {
      for (const cb of [...(subs.get(event) ?? [])]) cb(payload);
    },
    answer(key, value) {
      answers.set(key, value);
      seqPos.delete(key);
      define(key);
    },
    handle(key, fn) {
      handlers.set(key, fn);
      define(key);
    },
    remove(key) {
      answers.delete(key);
      handlers.delete(key);
      undefine(key);
    },
    callsOf(key) {
      const [obj, name] = key.split(".");
      return fake.calls.filter((c) => c.obj === obj && c.name === name).map((c) => c.args);
    },
    drop(x, y, paths) {
      for (const cb of [...drops]) cb(x, y, paths);
    },
    listeners(event) {
      return subs.get(event)?.size ?? 0;
    },
  };

  for (const key of [...answers.keys(), ...handlers.keys()]) define(key);

  window.velmora = {
    App: objects.App,
    Calls: objects.Calls,
    System: objects.System,
    Updates: objects.Updates,
    on(event: string, cb: (payload: unknown) => void) {
      let set = subs.get(event);
      if (!set) subs.set(event, (set = new Set()));
      set.add(cb);
      return () => void set!.delete(cb);
    },
    runtime: {
      ClipboardSetText(text: string) {
        fake.clipboard.push(text);
        return Promise.resolve(true);
      },
      BrowserOpenURL(url: string) {
        fake.opened.push(url);
      },
      OnFileDrop(cb: (x: number, y: number, paths: string[]) => void) {
        drops.add(cb);
        return () => void drops.delete(cb);
      },
    },
  } as never;
  window.__fake = fake;
  return fake;
}

const demoRooms = [
  {
    id: 1, name: "Семья", members: [{ name: "alex" }, { name: "maria" }, { name: "oleg" }],
    unread: 2, mentions: 0, muted: false, archived: false, pinned: true, pinOrder: 1, last: { id: 10, t: 1700000000000, from: "maria", text: "Ужин в семь" },
  },
  {
    id: 2, name: "Работа", members: [{ name: "alex" }, { name: "boss" }],
    unread: 0, mentions: 0, muted: false, archived: false, pinned: false, pinOrder: 0, last: { id: 20, t: 1700000500000, from: "boss", text: "Готово" },
  },
];

/** Ready-made scripts for the dev preview (?fake=first-run | unlock | frame). */
export function demoScript(kind: string): FakeScript {
  const base: Record<string, FakeAnswer> = {
    "App.DeviceName": "workstation",
    "App.Settings": { theme: "system", autoLockMinutes: 15, lockMode: "protect", sendKey: "enter" },
    "App.SetTheme": null,
    "App.SaveSettings": null,
    "App.SetFocused": null,
    "App.SetDeviceTimeZone": null,
    "App.Join": null,
    "App.Unlock": null,
    "App.Lock": null,
    "App.Rooms": demoRooms,
    "App.UIState": { room: 0, scroll: 0, folder: "all" },
    "App.SetUIState": null,
    "App.Features": ["outbox", "actions", "calls"],
    "App.Alerts": [],
    "System.SystemSettings": { platform: "linux", tray: true, scheme: true, closeAction: "ask" },
    "System.ExportCaps": { open: true, openWith: true, copyFiles: true, share: false, shareText: false },
    "System.TakeLink": { kind: "" },
    "System.LinkWaiting": false,
    "System.ShareWaiting": false,
    "System.TakeShare": { files: [], skipped: [] },
    "System.SetUnread": null,
    "System.CloseChoice": null,
    "System.QuitNow": null,
  };
  const unlocked = { hasAccount: true, unlocked: true, online: true, username: "alex", server: "chat.example.org", role: "member", deviceId: 7, roomsLoaded: true };
  const status =
    kind === "frame" ? unlocked : kind === "unlock" ? { hasAccount: true, unlocked: false, online: false } : { hasAccount: false, unlocked: false, online: false };
  return { answers: { ...base, "App.Status": status } };
}
