import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loudness, pickFormat, Recorder } from "./recorder";
import { fakeMedia } from "./recorderFakes";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("recorder", () => {
  it.each([
    [["audio/mp4", "audio/webm"], "audio/mp4", ".m4a"],
    [["audio/ogg;codecs=opus", "audio/webm"], "audio/webm", ".webm"],
    [["audio/ogg;codecs=opus"], "audio/ogg;codecs=opus", ".ogg"],
  ])("picks the first supported format of %j", (types, type, ext) => {
    expect(pickFormat((t) => types.includes(t))).toEqual({ type, ext });
  });

  it("refuses without a format the web view records", async () => {
    const m = fakeMedia([]);
    await expect(new Recorder(m.env).start("")).rejects.toThrow("Это окно не умеет записывать звук");
    expect(m.constraints).toEqual([]);
  });

  it("records at 32 kbit/s in 1 s slices with the voice constraints, samples every 50 ms, and stops with the plain type", async () => {
    const m = fakeMedia(["audio/webm;codecs=opus"], 20);
    const r = new Recorder(m.env);
    const seen: number[] = [];
    await r.start("mic-2", { onSample: (v) => seen.push(v) });
    expect(m.constraints[0]).toEqual({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, deviceId: { exact: "mic-2" } } });
    expect(m.recorders[0]).toMatchObject({ type: "audio/webm;codecs=opus", bits: 32000, slice: 1000 });
    vi.advanceTimersByTime(1000);
    expect(seen).toHaveLength(20);
    expect(seen[0]).toBe(120);
    r.pause();
    vi.advanceTimersByTime(5000);
    r.resume();
    vi.advanceTimersByTime(2000);
    const out = await r.stop();
    expect(out).toMatchObject({ type: "audio/webm", ext: ".webm", duration: 3000 });
    expect(out.samples).toHaveLength(60);
    expect(out.data.size).toBeGreaterThan(0);
    expect(m.track.stopped).toBe(true);
  });

  it("pauses itself at 15 minutes and caps the duration", async () => {
    const m = fakeMedia();
    const r = new Recorder(m.env);
    const onLimit = vi.fn();
    await r.start("", { onLimit });
    expect(m.constraints[0]).toEqual({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
    vi.advanceTimersByTime(900000);
    expect(onLimit).toHaveBeenCalledTimes(1);
    expect(r.state).toBe("paused");
    vi.advanceTimersByTime(60000);
    expect((await r.stop()).duration).toBe(900000);
  });

  it("keeps what was recorded when the microphone goes away", async () => {
    const m = fakeMedia();
    const r = new Recorder(m.env);
    const onEnded = vi.fn();
    await r.start("", { onEnded });
    vi.advanceTimersByTime(4000);
    m.track.unplug();
    expect(onEnded).toHaveBeenCalledTimes(1);
    expect(r.ended).toBe(true);
    vi.advanceTimersByTime(4000);
    r.resume();
    const out = await r.stop();
    expect(out.duration).toBe(4000);
    expect(out.data.size).toBeGreaterThan(0);
  });

  it("measures loudness as six times the root mean square around silence", () => {
    expect(loudness(new Uint8Array(512).fill(128))).toBe(0);
    expect(loudness(Uint8Array.from([118, 138]))).toBe(60);
    expect(loudness(Uint8Array.from([0, 255]))).toBe(255);
  });
});
