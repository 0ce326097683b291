import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SettingsScreenStore } from "./store";

type Fn = (...a: unknown[]) => unknown;

function install(app: Record<string, Fn>) {
  const calls: [string, unknown[]][] = [];
  const wrapped: Record<string, Fn> = {};
  for (const [k, f] of Object.entries(app)) {
    wrapped[k] = (...a: unknown[]) => {
      calls.push([k, a]);
      try {
        return Promise.resolve(f(...a));
      } catch (e) {
        return Promise.reject(e);
      }
    };
  }
  (globalThis as { window?: unknown }).window = { velmora: { App: wrapped, on: () => () => {} } };
  return calls;
}

const record = { theme: "light", notify: "all", sendKey: "enter", synced: true, autoLockMinutes: 15 };

describe("settings store and save routine", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    delete (globalThis as { window?: unknown }).window;
  });

  it("saves the whole record with the field changed and mirrors it", async () => {
    const calls = install({ Settings: () => record, SaveSettings: () => null });
    const mirrored: unknown[] = [];
    const st = new SettingsScreenStore(undefined, (s) => mirrored.push(s));
    await st.load();
    expect(st.store.get().s).toEqual(record);
    await st.save({ notify: "off" });
    expect(calls.filter(([k]) => k === "SaveSettings")).toEqual([["SaveSettings", [{ ...record, notify: "off" }]]]);
    expect(mirrored).toEqual([{ ...record, notify: "off" }]);
    // A palette saved by the appearance's own route is not sent back with its old value.
    st.note({ palette: "forest" });
    await st.save({ sendKey: "mod-enter" });
    expect(calls.at(-1)).toEqual(["SaveSettings", [{ ...record, notify: "off", palette: "forest", sendKey: "mod-enter" }]]);
  });

  it("keeps \"saved\" for 1.5 s after the later of two quick saves", async () => {
    install({ Settings: () => record, SaveSettings: () => null });
    const st = new SettingsScreenStore(undefined, () => {});
    await st.load();
    await st.save({ notify: "off" });
    expect(st.store.get().saved).toBe(true);
    vi.advanceTimersByTime(1000);
    await st.save({ notify: "all" });
    vi.advanceTimersByTime(1000);
    expect(st.store.get().saved).toBe(true);
    vi.advanceTimersByTime(499);
    expect(st.store.get().saved).toBe(true);
    vi.advanceTimersByTime(1);
    expect(st.store.get().saved).toBe(false);
  });

  it("a failed save shows its text and keeps the chosen value; a success clears it", async () => {
    let fail = true;
    install({
      Settings: () => record,
      SaveSettings: () => {
        if (fail) throw "нет связи с сервером";
        return null;
      },
    });
    const st = new SettingsScreenStore(undefined, () => {});
    await st.load();
    expect(await st.save({ readReceipts: "off" })).toBe(false);
    expect(st.store.get()).toMatchObject({ error: "нет связи с сервером", saved: false, s: { readReceipts: "off" } });
    fail = false;
    expect(await st.save({ notify: "off" })).toBe(true);
    expect(st.store.get()).toMatchObject({ error: "", saved: true, s: { readReceipts: "off", notify: "off" } });
  });

  it("a failed load fills the error; without the methods nothing is loaded or saved", async () => {
    install({ Settings: () => Promise.reject("аккаунт закрыт"), SaveSettings: () => null });
    const st = new SettingsScreenStore(undefined, () => {});
    await st.load();
    expect(st.store.get()).toEqual({ s: null, error: "аккаунт закрыт", saved: false });
    expect(await st.save({ notify: "off" })).toBe(false);

    const calls = install({ Settings: () => record });
    const bare = new SettingsScreenStore(undefined, () => {});
    await bare.load();
    expect(bare.store.get().s).toBeNull();
    expect(calls).toEqual([]);
  });
});
