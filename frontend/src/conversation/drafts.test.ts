import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DraftStore } from "./drafts";
import { emptyDraft } from "./data";
import type { Draft } from "./types";

function store(stored: Draft | Error = emptyDraft()) {
  const saved: [number, Draft][] = [];
  const s = new DraftStore({
    load: async () => {
      if (stored instanceof Error) throw stored;
      return stored;
    },
    save: async (room, d) => {
      saved.push([room, d]);
    },
  });
  return { s, saved };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("draft store", () => {
  it("saves 400 ms after the last change, once", async () => {
    const { s, saved } = store();
    s.set(1, { ...emptyDraft(), text: "п" });
    vi.advanceTimersByTime(300);
    s.set(1, { ...emptyDraft(), text: "пр" });
    vi.advanceTimersByTime(399);
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(saved).toEqual([[1, { ...emptyDraft(), text: "пр" }]]);
    vi.advanceTimersByTime(2000);
    expect(saved.length).toBe(1);
  });

  it("a draft of spaces only is saved as the empty draft", () => {
    const { s, saved } = store();
    s.set(2, { ...emptyDraft(), text: "   ", cursor: 3 });
    s.flush(2);
    expect(saved).toEqual([[2, emptyDraft()]]);
  });

  it("clearing saves at once and cancels the waiting save; rooms keep their own timers", () => {
    const { s, saved } = store();
    s.set(1, { ...emptyDraft(), text: "a" });
    s.set(2, { ...emptyDraft(), text: "b" });
    s.clear(1);
    expect(saved).toEqual([[1, emptyDraft()]]);
    vi.advanceTimersByTime(400);
    expect(saved.map(([r]) => r)).toEqual([1, 2]);
  });

  it("loads once, falls back to the empty draft on errors, and adds files without duplicates", async () => {
    const { s } = store(new Error("нет"));
    expect(await s.get(3)).toEqual(emptyDraft());
    const f = { path: "/x", name: "x", size: 1, caption: "", temp: false, original: false };
    await s.addFiles(3, [f, f]);
    await s.addFiles(3, [f]);
    expect((await s.get(3)).files).toEqual([f]);
  });
});
