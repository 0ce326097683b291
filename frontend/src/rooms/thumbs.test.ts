import { afterEach, describe, expect, it } from "vitest";
import { ThumbStore } from "./thumbs";

const settle = () => new Promise((r) => setTimeout(r, 0));

function host() {
  const calls: [string, unknown[]][] = [];
  (globalThis as { window?: unknown }).window = {
    velmora: {
      App: {
        Thumb: (...a: unknown[]) => (calls.push(["Thumb", a]), Promise.resolve("data:image/jpeg;base64,AA")),
        AutoFetch: (...a: unknown[]) => (calls.push(["AutoFetch", a]), Promise.resolve(null)),
      },
    },
  };
  return calls;
}

afterEach(() => void delete (globalThis as { window?: unknown }).window);

describe("tile thumbnails", () => {
  it("asks once per line while it is used, fetches an uncached file once per page, forgets at the last release", async () => {
    const calls = host();
    const s = new ThumbStore();
    s.register(5, false);
    s.register(5, false);
    s.register(6, true);
    await settle();
    expect(calls).toEqual([["Thumb", [5]], ["AutoFetch", [5]], ["Thumb", [6]]]);
    expect(s.thumb(5)).toBe("data:image/jpeg;base64,AA");
    s.unregister(5);
    expect(s.thumb(5)).not.toBe("");
    s.unregister(5);
    expect(s.thumb(5)).toBe("");
    s.register(5, false);
    await settle();
    expect(calls.filter(([m]) => m === "AutoFetch")).toHaveLength(1);
    expect(calls.filter(([m]) => m === "Thumb")).toHaveLength(3);
  });

  it("drops a picture that arrives after its tile went", async () => {
    host();
    const s = new ThumbStore();
    s.register(7, true);
    s.unregister(7);
    await settle();
    expect(s.thumb(7)).toBe("");
  });
});
