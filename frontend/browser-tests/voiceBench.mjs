// Browser benchmark of the voice recorder (part of npm run bench:browser): a 60 s recording held
// on the microphone button, from the release to the `SendVoice` call (stopping the recorder,
// reading and staging the data, the send). Prints the figure; asserts nothing about speed.
import { loadavg, availableParallelism } from "node:os";
import { host, history } from "./conversation.mjs";

const staged = { path: "staged:rec", name: "recording.webm", size: 1, caption: "", temp: true, original: false };

export const voiceBenchTests = [
  {
    name: "bench: a 60 s voice recording from release to SendVoice",
    timeout: 120000,
    async run({ page, open }) {
      await open(host({ "App.SendVoice": null, "App.StageClipboard": staged, "App.DropStaged": null }), { setup: history({ total: 3 }) });
      const mic = page.getByRole("button", { name: "Записать голосовое" });
      await mic.waitFor();
      const r = await mic.boundingBox();
      await page.evaluate(() => window.addEventListener("pointerup", () => (window.__releasedAt = Date.now()), { capture: true, once: true }));
      await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
      await page.mouse.down();
      await page.getByText("Отпустите — отправить", { exact: false }).waitFor({ timeout: 15000 });
      await page.waitForTimeout(60000); // the recording's length
      await page.mouse.up();
      await page.waitForFunction(() => window.__fake.callsOf("App.SendVoice").length > 0, null, { timeout: 30000 });
      const { ms, duration, bytes } = await page.evaluate(() => {
        const send = window.__fake.calls.find((c) => c.name === "SendVoice");
        const stage = window.__fake.calls.find((c) => c.name === "StageClipboard");
        return { ms: send.at - window.__releasedAt, duration: send.args[2], bytes: Math.round((stage.args[2].length * 3) / 4) };
      });
      console.log(`  voice: ${(duration / 1000).toFixed(1)} s recording, ${(bytes / 1024).toFixed(0)} KiB, release to SendVoice ${ms} ms (goal 300 ms); load average ${loadavg()[0].toFixed(1)} on ${availableParallelism()} cores`);
    },
  },
];
