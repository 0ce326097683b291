import { afterEach, describe, expect, it } from "vitest";
import { notices } from "../kit/notices";
import { createUpdateStore, dailyCheck, percent, updateCheckedKey, versionText, type MarkStorage, type UpdateInfo } from "./store";

type Fn = (...a: unknown[]) => unknown;

// A window with a bound `Updates` of the given methods; every call recorded, events by hand.
function mockUpdates(methods: Record<string, Fn> | null) {
  const subs = new Map<string, Set<(p: unknown) => void>>();
  const calls: string[] = [];
  const obj: Record<string, Fn> = {};
  for (const [name, f] of Object.entries(methods ?? {})) {
    obj[name] = (...a: unknown[]) => {
      calls.push(name);
      try {
        return Promise.resolve(f(...a));
      } catch (e) {
        return Promise.reject(e);
      }
    };
  }
  (globalThis as { window?: unknown }).window = {
    velmora: {
      App: {},
      ...(methods ? { Updates: obj } : {}),
      on(ev: string, cb: (p: unknown) => void) {
        if (!subs.has(ev)) subs.set(ev, new Set());
        subs.get(ev)!.add(cb);
        return () => subs.get(ev)!.delete(cb);
      },
    },
  };
  return {
    calls,
    count: (name: string) => calls.filter((c) => c === name).length,
    emit: (ev: string, p: unknown) => subs.get(ev)?.forEach((cb) => cb(p)),
  };
}

function memoryStorage(): MarkStorage & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return { map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => void map.set(k, v) };
}

const nothing: UpdateInfo = { enabled: true, current: "v0.4.28", available: false };
const offer: UpdateInfo = { enabled: true, current: "v0.4.28", available: true, version: "v0.4.29", size: 1_500_000 };
const ready: UpdateInfo = { enabled: true, current: "v0.4.28", available: false, ready: "v0.4.29" };
const hour = 3_600_000;
const t0 = 1_750_000_000_000;

afterEach(() => {
  for (const n of notices.list()) notices.dismiss(n.id);
});

describe("daily update check", () => {
  it("checks once within a day and only refreshes on the second unlock", async () => {
    const m = mockUpdates({ UpdateState: () => nothing, CheckUpdate: () => nothing });
    const store = createUpdateStore();
    const storage = memoryStorage();
    await dailyCheck(store, t0, storage);
    await dailyCheck(store, t0 + 23 * hour, storage);
    expect(m.count("CheckUpdate")).toBe(1);
    expect(m.count("UpdateState")).toBe(1);
    expect(storage.map.get(updateCheckedKey)).toBe(String(t0));
    await dailyCheck(store, t0 + 24 * hour, storage);
    expect(m.count("CheckUpdate")).toBe(2);
  });

  it("finding nothing newer stores the mark and raises no notice", async () => {
    mockUpdates({ UpdateState: () => nothing, CheckUpdate: () => nothing });
    const storage = memoryStorage();
    await dailyCheck(createUpdateStore(), t0, storage);
    expect(storage.map.get(updateCheckedKey)).toBe(String(t0));
    expect(notices.list()).toEqual([]);
  });

  it("retries a failed check at the next unlock", async () => {
    let fail = true;
    const m = mockUpdates({
      UpdateState: () => nothing,
      CheckUpdate: () => {
        if (fail) throw new Error("сервер обновлений не отвечает или на нём ещё нет выпуска, попробуйте позже");
        return nothing;
      },
    });
    const store = createUpdateStore();
    const storage = memoryStorage();
    await dailyCheck(store, t0, storage);
    expect(store.state.get().error).toBe("сервер обновлений не отвечает или на нём ещё нет выпуска, попробуйте позже");
    expect(storage.map.has(updateCheckedKey)).toBe(false);
    expect(notices.list()).toEqual([]);
    fail = false;
    await dailyCheck(store, t0 + 60_000, storage);
    expect(m.count("CheckUpdate")).toBe(2);
    expect(store.state.get().error).toBe("");
    expect(storage.map.get(updateCheckedKey)).toBe(String(t0 + 60_000));
  });

  it("checks at every unlock when the storage cannot be read", async () => {
    const m = mockUpdates({ UpdateState: () => nothing, CheckUpdate: () => nothing });
    const broken: MarkStorage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    const store = createUpdateStore();
    await dailyCheck(store, t0, broken);
    await dailyCheck(store, t0 + 1000, broken);
    await dailyCheck(store, t0 + 2000, undefined);
    expect(m.count("CheckUpdate")).toBe(3);
    expect(m.count("UpdateState")).toBe(0);
  });

  it("offers a found release in a lasting notice that installs and then restarts", async () => {
    const m = mockUpdates({ UpdateState: () => offer, CheckUpdate: () => offer, InstallUpdate: () => ready, RestartToUpdate: () => null });
    const store = createUpdateStore();
    await dailyCheck(store, t0, memoryStorage());
    const [n] = notices.list();
    expect(n).toMatchObject({ kind: "info", text: "Доступна новая версия Velmora v0.4.29", action: { label: "Установить" } });
    await notices.runAction(n.id);
    expect(m.count("InstallUpdate")).toBe(1);
    const [done] = notices.list();
    expect(done).toMatchObject({ kind: "success", text: "Velmora v0.4.29 установлена и запустится после перезапуска", action: { label: "Перезапустить" } });
    await notices.runAction(done.id);
    expect(m.count("RestartToUpdate")).toBe(1);
    expect(notices.list()).toEqual([]);
  });

  it("turns a failed installation from the notice into an error notice", async () => {
    mockUpdates({
      UpdateState: () => offer,
      CheckUpdate: () => offer,
      InstallUpdate: () => {
        throw new Error("обновление не прошло проверку подписи и не установлено, сообщите администратору");
      },
    });
    const store = createUpdateStore();
    await dailyCheck(store, t0, memoryStorage());
    await notices.runAction(notices.list()[0].id);
    expect(notices.list()[0]).toMatchObject({ kind: "error", text: "обновление не прошло проверку подписи и не установлено, сообщите администратору" });
    expect(store.state.get()).toMatchObject({ installing: false, error: "обновление не прошло проверку подписи и не установлено, сообщите администратору" });
  });

  it("does nothing without a bound Updates object", async () => {
    mockUpdates(null);
    const store = createUpdateStore();
    const storage = memoryStorage();
    await dailyCheck(store, t0, storage);
    await store.refresh();
    expect(store.state.get().info).toBeNull();
    expect(storage.map.size).toBe(0);
    expect(notices.list()).toEqual([]);
  });
});

describe("update store", () => {
  it("ignores a press while a check runs", async () => {
    let answer: (v: UpdateInfo) => void = () => {};
    const m = mockUpdates({ UpdateState: () => nothing, CheckUpdate: () => new Promise<UpdateInfo>((r) => (answer = r)) });
    const store = createUpdateStore();
    const first = store.check();
    expect(store.state.get().checking).toBe(true);
    expect(await store.check()).toBeNull();
    expect(m.count("CheckUpdate")).toBe(1);
    answer(offer);
    expect(await first).toEqual(offer);
    expect(store.state.get().checking).toBe(false);
  });

  it("follows the download from its progress events", async () => {
    let answer: (v: UpdateInfo) => void = () => {};
    const m = mockUpdates({ UpdateState: () => offer, InstallUpdate: () => new Promise<UpdateInfo>((r) => (answer = r)) });
    const store = createUpdateStore();
    await store.refresh();
    const running = store.install();
    expect(store.state.get()).toMatchObject({ installing: true, done: 0, total: 1_500_000 });
    await store.install();
    expect(m.count("InstallUpdate")).toBe(1);
    m.emit("update.progress", { version: "v0.4.29", done: 500_000, total: 1_500_000 });
    expect(percent(store.state.get().done, store.state.get().total)).toBe(33);
    answer(ready);
    await running;
    expect(store.state.get()).toMatchObject({ installing: false, info: ready });
  });

  it("counts whole percents and shows the fallback version", () => {
    const cases: [number, number, number][] = [
      [0, 0, 0],
      [500, 0, 0],
      [1, 3, 33],
      [2, 3, 66],
      [999, 1000, 99],
      [1000, 1000, 100],
    ];
    for (const [done, total, want] of cases) expect(percent(done, total), `${done}/${total}`).toBe(want);
    expect(versionText("v0.4.28")).toBe("v0.4.28");
    expect(versionText("0.4.28")).toBe("0.4.0");
    expect(versionText(undefined)).toBe("0.4.0");
  });
});
