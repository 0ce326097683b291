import { describe, expect, it } from "vitest";
import { LinkStore, newKey, type LinkHost } from "./store";

function fakeHost(states: unknown) {
  const handlers = new Map<string, (p: unknown) => void>();
  const calls: string[] = [];
  const host: LinkHost = {
    has: (name) => name === "LinkStates",
    call: <T,>(name: string) => {
      calls.push(name);
      return Promise.resolve(states as T);
    },
    on: (event, cb) => {
      handlers.set(event, cb as (p: unknown) => void);
      return () => handlers.delete(event);
    },
  };
  return { host, calls, fire: (event: string, p: unknown) => handlers.get(event)?.(p) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("transfer store", () => {
  it("reads the states, follows events and empties at the lock", async () => {
    const f = fakeHost([{ offer: "aa", room: 1, role: "seed", state: "serving" }]);
    const s = new LinkStore(f.host);
    s.start();
    s.start();
    await flush();
    expect(f.calls).toEqual(["LinkStates"]);
    expect(s.state.get().loaded).toBe(true);
    expect(s.state.get().byOffer.aa.state).toBe("serving");

    f.fire("filelink", { offer: "bb", room: 2, role: "get", state: "running", done: 1, total: 2 });
    expect(s.state.get().byOffer.bb.state).toBe("running");
    f.fire("filelink", { offer: "aa", room: 1, role: "seed", state: "stopped" });
    expect(s.state.get().byOffer.aa.state).toBe("stopped");

    f.fire("status", { unlocked: false });
    expect(s.state.get()).toEqual({ byOffer: {}, prep: {}, loaded: false });
    f.fire("status", { unlocked: true });
    await flush();
    expect(f.calls).toEqual(["LinkStates", "LinkStates"]);
    expect(s.state.get().loaded).toBe(true);
  });

  it("keeps preparations by their key", () => {
    const f = fakeHost([]);
    const s = new LinkStore(f.host);
    s.start();
    s.addPrep({ key: "k1", room: 3, name: "film.mkv", done: 0, total: 0 });
    f.fire("filelink", { offer: "prep-k1", room: 3, role: "seed", state: "preparing", done: 5, total: 10 });
    expect(s.state.get().prep.k1).toEqual({ key: "k1", room: 3, name: "film.mkv", done: 5, total: 10 });
    f.fire("filelink", { offer: "prep-k2", room: 3, role: "seed", state: "preparing", done: 1, total: 4 });
    expect(s.state.get().prep.k2.name).toBe("");
    f.fire("filelink", { offer: "prep-k1", room: 3, role: "seed", state: "prepared" });
    expect(Object.keys(s.state.get().prep)).toEqual(["k2"]);
    f.fire("filelink", { offer: "prep-k2", room: 3, role: "seed", state: "cancelled" });
    expect(s.state.get().prep).toEqual({});
    expect(s.state.get().byOffer["prep-k1"]).toBeUndefined();
  });

  it("makes message keys of 16 URL-safe characters", () => {
    const k = newKey();
    expect(k).toMatch(/^[A-Za-z0-9_-]{16}$/);
    expect(newKey()).not.toBe(k);
  });
});
