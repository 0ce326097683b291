import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Journal, journalLine } from "./journal";
import { readNote, noteKey, buildNote } from "./mediaNote";

describe("journal lines", () => {
  it("t first, then ev, and no field takes their place", () => {
    expect(journalLine(5, "mic", { on: false, t: 9, ev: "x" })).toBe('{"t":5,"ev":"mic","on":false}');
  });
});

describe("journal flushing", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("flushes every 10 s through LogAppend, and only while open", async () => {
    const append = vi.fn(async () => {});
    const j = new Journal(append, () => 42);
    j.add("mic", { on: true });
    j.open("c1");
    j.add("mic", { on: true });
    await vi.advanceTimersByTimeAsync(9_999);
    expect(append).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(append.mock.calls).toEqual([["c1", ['{"t":42,"ev":"mic","on":true}']]]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(append).toHaveBeenCalledTimes(1);
    j.add("end", { reason: "hangup" });
    await j.close();
    j.add("mic", { on: false });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(append.mock.calls.map((c) => (c as unknown[])[1])).toEqual([['{"t":42,"ev":"mic","on":true}'], ['{"t":42,"ev":"end","reason":"hangup"}']]);
  });

  it("the log's limits: a line over 16,384 bytes is dropped with a warning, at most 500 lines per call", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const batches: string[][] = [];
    const j = new Journal(async (_id, lines) => void batches.push(lines), () => 1);
    j.open("c");
    const overhead = journalLine(1, "x", { s: "" }).length;
    j.add("x", { s: "a".repeat(16_384 - overhead) });
    j.add("x", { s: "a".repeat(16_385 - overhead) });
    // Multi-byte text counts in bytes, as the log measures it.
    j.add("x", { s: "я".repeat(9_000) });
    for (let i = 0; i < 1_001; i++) j.add("n", { i });
    await j.flush();
    expect(batches.map((b) => b.length)).toEqual([500, 500, 2]);
    expect(new TextEncoder().encode(batches[0][0]).length).toBe(16_384);
    expect(batches.flat().filter((l) => l.includes('"ev":"x"'))).toHaveLength(1);
    expect(warn.mock.calls.filter((c) => c[0] === "velmora: call log")).toHaveLength(2);
    warn.mockRestore();
  });

  it("a refused batch is lost with a warning; a later one goes out", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const append = vi.fn().mockRejectedValueOnce(new Error("журнал звонка: строка не JSON-объект")).mockResolvedValue(undefined);
    const j = new Journal(append, () => 1);
    j.open("c");
    j.add("a");
    await j.flush();
    j.add("b");
    await j.flush();
    expect(append.mock.calls.map((c) => c[1])).toEqual([['{"t":1,"ev":"a"}'], ['{"t":1,"ev":"b"}']]);
    expect(warn).toHaveBeenCalledWith("velmora: call log", expect.any(Error));
    warn.mockRestore();
  });
});

describe("media notes", () => {
  it("this side's note lists its fields in order", () => {
    expect(JSON.stringify(buildNote({ mic: true, cam: true, video: false, weak: false, paused: true, maxFps: 15, slot: true }))).toBe(
      '{"mic":true,"cam":false,"weak":false,"paused":true,"fps":15,"novideo":true,"can":["screen"],"slot":"video"}',
    );
    expect(JSON.stringify(buildNote({ mic: false, cam: true, video: true, weak: true, paused: false, maxFps: 0, q: { ai: { loss: 1 } } }))).toBe(
      '{"mic":false,"cam":true,"weak":true,"paused":false,"can":["screen"],"q":{"ai":{"loss":1}}}',
    );
  });

  it("a received note keeps only the named fields, as numbers or booleans", () => {
    const big = "x".repeat(20_000);
    const n = readNote(
      JSON.stringify({
        mic: "yes",
        cam: true,
        weak: 1,
        paused: false,
        fps: big,
        novideo: true,
        screen: { a: big },
        can: ["screen", big],
        q: { ai: { loss: 2.5, jit: big, conc: 1, extra: 3 }, vi: { fps: 30, frz: null }, other: big },
        slot: "audio",
        junk: big,
      }),
    );
    expect(n).toEqual({ mic: false, cam: true, weak: false, paused: false, novideo: true, can: ["screen"], q: { ai: { loss: 2.5, conc: 1 }, vi: { fps: 30 } } });
    expect(noteKey(n!)).toEqual({ mic: false, cam: true, weak: false, paused: false, novideo: true });
    expect(readNote("[1]")).toBeNull();
    expect(readNote("not json")).toBeNull();
  });
});
