import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NoticeCenter } from "./notices";

describe("notices", () => {
  let c: NoticeCenter;
  beforeEach(() => {
    vi.useFakeTimers();
    c = new NoticeCenter();
  });
  afterEach(() => vi.useRealTimers());

  it("removes each kind after its own time; 0 keeps it", () => {
    c.raise({ text: "i", kind: "info" });
    c.raise({ text: "s", kind: "success" });
    c.raise("w");
    c.raise({ text: "stays", kind: "error", timeout: 0 });
    const texts = () => c.list().map((n) => n.text);
    vi.advanceTimersByTime(3999);
    expect(texts()).toEqual(["i", "s", "w", "stays"]);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual(["i", "w", "stays"]);
    vi.advanceTimersByTime(1000);
    expect(texts()).toEqual(["w", "stays"]);
    vi.advanceTimersByTime(3000);
    expect(texts()).toEqual(["stays"]);
    vi.advanceTimersByTime(10 * 60 * 1000);
    expect(texts()).toEqual(["stays"]);
  });

  it("merges a repeated text, counting and restarting its time", () => {
    const id = c.raise("Нет связи");
    vi.advanceTimersByTime(7000);
    expect(c.raise("Нет связи")).toBe(id);
    vi.advanceTimersByTime(7000);
    expect(c.raise({ text: "Нет связи", kind: "warning" })).toBe(id);
    expect(c.list()).toHaveLength(1);
    expect(c.list()[0].count).toBe(3);
    vi.advanceTimersByTime(7999);
    expect(c.list()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(c.list()).toHaveLength(0);
    // The same text of another kind is another notice.
    c.raise({ text: "x", kind: "info" });
    c.raise({ text: "x", kind: "error" });
    expect(c.list()).toHaveLength(2);
  });

  it("keeps four, dropping the oldest that is not an error with an action", () => {
    const act = { label: "Повторить", run: () => {} };
    c.raise({ text: "e1", kind: "error", action: act });
    c.raise({ text: "w1" });
    c.raise({ text: "e2", kind: "error", action: act });
    c.raise({ text: "w2" });
    c.raise({ text: "w3" });
    expect(c.list().map((n) => n.text)).toEqual(["e1", "e2", "w2", "w3"]);
    c.raise({ text: "e3", kind: "error", action: act });
    c.raise({ text: "e4", kind: "error", action: act });
    c.raise({ text: "e5", kind: "error", action: act });
    expect(c.list().map((n) => n.text)).toEqual(["e2", "e3", "e4", "e5"]);
  });

  it("pauses while pointed at, resuming with at least 1.5 s", () => {
    const id = c.raise({ text: "x", kind: "info" });
    vi.advanceTimersByTime(4000);
    c.pause(id);
    vi.advanceTimersByTime(60000);
    expect(c.list()).toHaveLength(1);
    c.resume(id);
    vi.advanceTimersByTime(1499);
    expect(c.list()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(c.list()).toHaveLength(0);
  });

  it("runs an action once; success removes, failure turns into a staying error", async () => {
    let fail = true;
    const run = vi.fn(async () => {
      if (fail) throw "не удалось отправить";
    });
    const id = c.raise({ text: "Сообщение не ушло", kind: "warning", action: { label: "Повторить", run } });
    const p = c.runAction(id);
    expect(c.list()[0].busy).toBe(true);
    void c.runAction(id);
    await p;
    expect(run).toHaveBeenCalledTimes(1);
    expect(c.list()[0]).toMatchObject({ kind: "error", text: "не удалось отправить", busy: false });
    vi.advanceTimersByTime(60000);
    expect(c.list()).toHaveLength(1);
    fail = false;
    await c.runAction(id);
    expect(c.list()).toHaveLength(0);
  });
});
