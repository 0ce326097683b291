import { describe, expect, it } from "vitest";
import { SearchRunner, type Timers } from "./requests";

function manualTimers() {
  let now = 0;
  const queue: { at: number; fn: () => void; id: number }[] = [];
  let next = 1;
  const timers: Timers = {
    set(fn, ms) {
      const id = next++;
      queue.push({ at: now + ms, fn, id });
      return id;
    },
    clear(h) {
      const i = queue.findIndex((q) => q.id === h);
      if (i >= 0) queue.splice(i, 1);
    },
  };
  const advance = (ms: number) => {
    now += ms;
    for (;;) {
      queue.sort((a, b) => a.at - b.at);
      const q = queue[0];
      if (!q || q.at > now) return;
      queue.shift();
      q.fn();
    }
  };
  return { timers, advance };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("search runs", () => {
  it("runs after the pause, drops an older run's answer and repeats while the index builds", async () => {
    const t = manualTimers();
    const resolvers: ((v: { value: number; building: boolean }) => void)[] = [];
    let runs = 0;
    const got: unknown[] = [];
    const r = new SearchRunner<number>(
      () => {
        runs++;
        return new Promise((res) => resolvers.push(res));
      },
      (x) => got.push(x),
      t.timers,
    );
    r.schedule(250);
    t.advance(249);
    expect(runs).toBe(0);
    t.advance(1);
    expect(runs).toBe(1);
    r.schedule(250);
    t.advance(250);
    expect(runs).toBe(2);
    resolvers[1]({ value: 2, building: true });
    resolvers[0]({ value: 1, building: false });
    await settle();
    expect(got).toEqual([{ value: 2 }]);
    t.advance(2000);
    expect(runs).toBe(3);
    resolvers[2]({ value: 3, building: false });
    await settle();
    t.advance(5000);
    expect(runs).toBe(3);
    expect(got).toEqual([{ value: 2 }, { value: 3 }]);
  });

  it("reports a failure's text; nothing runs when the plan is empty", async () => {
    const t = manualTimers();
    const got: unknown[] = [];
    let fail = true;
    const r = new SearchRunner<number>(() => (fail ? Promise.reject("неверный период") : null), (x) => got.push(x), t.timers);
    r.schedule(0);
    await settle();
    fail = false;
    r.schedule(0);
    await settle();
    expect(got).toEqual([{ error: "неверный период" }]);
  });
});
