import { beforeEach, describe, expect, it } from "vitest";
import { mockObjects } from "../testing/mockApp";
import { WindowHost, badLinkText, declinedLinkText, defaultQuitText, type Link } from "./windowHost";

type Fn = (...a: unknown[]) => unknown;

const install = (system: Record<string, Fn>) => mockObjects({ System: system });

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("deep-link hand-over", () => {
  let queue: Link[];
  let host: ReturnType<typeof install>;
  let wh: WindowHost;
  beforeEach(() => {
    queue = [];
    host = install({ TakeLink: () => queue.shift() ?? { kind: "" }, SystemSettings: () => ({ platform: "linux" }), ExportCaps: () => ({ copyFiles: true }) });
    wh = new WindowHost();
    wh.start();
  });

  it("gives links to the registered handler and reports what it declines", async () => {
    const got: Link[] = [];
    const release = wh.registerLinkHandler((l) => {
      got.push(l);
      return l.kind === "room";
    });
    await flush();
    queue.push({ kind: "room", room: 4 });
    host.emit("link", "room");
    await flush();
    expect(got).toEqual([{ kind: "room", room: 4 }]);
    expect(wh.state.get().problem).toBe("");
    queue.push({ kind: "invite", uri: "velmora://x?invite=1" });
    host.emit("link", "invite");
    await flush();
    expect(wh.state.get().problem).toBe(declinedLinkText);
    wh.clearProblem();
    release();
    queue.push({ kind: "room", room: 5 });
    host.emit("status", {});
    await flush();
    expect(got).toHaveLength(2);
    expect(wh.state.get().problem).toBe(declinedLinkText);
  });

  it("shows a bad link's own problem, or the general text", async () => {
    queue.push({ kind: "bad", problem: "В ссылке неверный номер комнаты." });
    await wh.takeLink();
    expect(wh.state.get().problem).toBe("В ссылке неверный номер комнаты.");
    queue.push({ kind: "bad" });
    await wh.takeLink();
    expect(wh.state.get().problem).toBe(badLinkText);
  });

  it("keeps one take at a time and forgets a release of a replaced handler", async () => {
    const first = wh.registerLinkHandler(() => true);
    const second = wh.registerLinkHandler(() => true);
    first();
    await flush();
    queue.push({ kind: "room", room: 1 });
    await wh.takeLink();
    expect(wh.state.get().problem).toBe("");
    second();
    const before = host.count("TakeLink");
    void wh.takeLink();
    void wh.takeLink();
    await flush();
    expect(host.count("TakeLink") - before).toBe(1);
  });

  it("loads settings and capabilities, and answers the quit question", async () => {
    await flush();
    expect(wh.state.get().settings).toEqual({ platform: "linux" });
    expect(wh.caps.get()).toMatchObject({ copyFiles: true, share: false, ready: true });
    host.emit("quit-asked", null);
    expect(wh.state.get().quitAsked).toBe(defaultQuitText);
    host.emit("quit-asked", "Идёт раздача файла.");
    expect(wh.state.get().quitAsked).toBe("Идёт раздача файла.");
  });
});

describe("shared files hand-over", () => {
  it("takes only while a listener is registered and drops paths already waiting", async () => {
    const takes: unknown[] = [
      { files: [{ path: "/h/a.txt", name: "a.txt", size: 3 }], skipped: ["b: не найден"] },
      { files: [{ path: "/h/a.txt", name: "a.txt", size: 3 }, { path: "/h/c.png", name: "c.png", size: 9 }], skipped: [] },
      { files: [], skipped: [] },
    ];
    const host = install({ TakeShare: () => takes.shift() ?? { files: [], skipped: [] } });
    const wh = new WindowHost();
    wh.start();
    host.emit("share", 1);
    await flush();
    expect(host.count("TakeShare")).toBe(0);
    const release = wh.registerShareListener();
    await flush();
    host.emit("share", 2);
    await flush();
    expect(wh.state.get().share).toEqual({
      files: [
        { path: "/h/a.txt", name: "a.txt", size: 3 },
        { path: "/h/c.png", name: "c.png", size: 9 },
      ],
      skipped: ["b: не найден"],
    });
    host.emit("status", {});
    await flush();
    expect(wh.state.get().share?.files).toHaveLength(2);
    wh.clearShare();
    release();
    host.emit("share", 1);
    await flush();
    expect(host.count("TakeShare")).toBe(3);
  });
});

describe("commands and the tray count", () => {
  it("opens the help for shortcuts and sends other commands to listeners", () => {
    install({});
    const wh = new WindowHost();
    wh.start();
    const got: string[] = [];
    const off = wh.addCommandListener((c) => got.push(c));
    wh.dispatch("shortcuts");
    wh.dispatch("lock");
    expect(wh.state.get().shortcuts).toBe(true);
    expect(got).toEqual(["lock"]);
    off();
    wh.dispatch("settings");
    expect(got).toEqual(["lock"]);
  });

  it("sends the unread count only when it changed or after a status event", () => {
    const host = install({ SetUnread: () => null });
    const wh = new WindowHost();
    wh.start();
    wh.sendUnread(3);
    wh.sendUnread(3);
    wh.sendUnread(4);
    host.emit("status", {});
    wh.sendUnread(4);
    expect(host.calls.filter((c) => c[0] === "SetUnread").map((c) => c[1][0])).toEqual([3, 4, 4]);
  });
});
