import { afterEach, describe, expect, it } from "vitest";
import { useStorage } from "../prefs/storage";
import { count, HISTORY_KEY, newCounters, recordHistory, summarize } from "./summary";

afterEach(() => useStorage(null));

describe("peer summaries", () => {
  it("averages round trip and loss, counts paused time and RED, and names the path seen most", () => {
    const c = newCounters(1_000);
    expect(summarize(c, 5_000)).toBeNull();
    count(c, { rtt: 0.04, loss: 0.01, paused: false, red: true, key: "direct" }, 2_000);
    count(c, { rtt: 0.06, loss: 0.02, paused: true, red: true, key: "udp" }, 2_000);
    count(c, { loss: 0.0, paused: true, red: false, key: "udp" }, 2_000);
    expect(summarize(c, 61_400)).toEqual({ seconds: 60, via: "udp", rtt: 50, loss: 1, pausedSec: 4, red: 2 });
    const noRtt = newCounters(0);
    count(noRtt, { paused: false, red: false, key: "" }, 2_000);
    expect(summarize(noRtt, 2_000)).toEqual({ seconds: 2, via: "", loss: 0, pausedSec: 0, red: 0 });
  });

  it("the quality history keeps the newest 20: the 21st pushes the oldest out", () => {
    const store = new Map<string, string>();
    useStorage({ getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) });
    store.set(HISTORY_KEY, "{broken");
    for (let i = 1; i <= 21; i++) recordHistory(new Date(Date.UTC(2025, 0, 1, 0, 0, i)), 7, "u" + i, { seconds: i, via: "direct", loss: 0, pausedSec: 0, red: 0 });
    const list = JSON.parse(store.get(HISTORY_KEY)!);
    expect(list).toHaveLength(20);
    expect(list[0]).toEqual({ at: "2025-01-01T00:00:21.000Z", room: 7, user: "u21", seconds: 21, via: "direct", loss: 0, pausedSec: 0, red: 0 });
    expect(Object.keys(list[0]).slice(0, 3)).toEqual(["at", "room", "user"]);
    expect(list[19].user).toBe("u2");
  });
});
