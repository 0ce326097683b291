// Browser benchmark of the call engine (part of npm run bench:browser): accept to "connected" over
// loopback for 10 calls between two pages, and one sampling round of the quality monitor for a
// call with 7 peers, every second round with its statistics lines. Prints figures only.
import { availableParallelism, loadavg } from "node:os";
import { enginePage, twoPages } from "./callDriver.mjs";

const fmt = (x) => x.toFixed(1);
const load = () => `load average ${loadavg()[0].toFixed(1)} on ${availableParallelism()} cores`;
const sorted = (xs) => xs.slice().sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];

export const callBenchTests = [
  {
    name: "calls: accept to connected over loopback",
    async run({ page }) {
      const c = await twoPages(page.context());
      try {
        const times = [];
        for (let i = 0; i < 10; i++) {
          times.push(await c.call(false));
          await c.hangupBoth();
        }
        const s = sorted(times);
        console.log(`accept to "connected" over loopback, audio, ${times.length} calls, ${load()}:`);
        console.log(`  median ${fmt(median(times))} ms (goal under 1000 ms), best ${fmt(s[0])} ms, worst ${fmt(s.at(-1))} ms`);
      } finally {
        await c.closeAll();
      }
    },
  },
  {
    name: "calls: one sampling round for 7 peers",
    async run({ page }) {
      const { page: p } = await enginePage(page.context(), 0, async () => null);
      try {
        const times = await p.evaluate(async () => {
          const engines = await window.velmoraCallTest.starCall(7, false);
          const e = engines[0].engine;
          const out = [];
          for (let i = 0; i < 20; i++) {
            const t0 = performance.now();
            await e.sampleRound();
            out.push(performance.now() - t0);
          }
          for (const x of engines) await x.engine.hangup();
          return out;
        });
        const s = sorted(times);
        console.log(`one sampling round of the quality monitor, 7 connected peers, ${times.length} rounds (every second one with the statistics lines), ${load()}:`);
        console.log(`  median ${fmt(median(times))} ms, worst ${fmt(s.at(-1))} ms (goal under 20 ms, 1 % of the 2 s tick)`);
      } finally {
        await p.close();
      }
    },
  },
];
