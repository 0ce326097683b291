// Browser tests of photo and video cards and the media viewer against the fake host, with the
// full files served by a route under "/velmora-media/". Screenshots go to test-results/.
import assert from "node:assert/strict";
import { host, history, roomOf } from "./conversation.mjs";
import { mediaFixtures, routeMedia } from "./fixtures.mjs";
import { calls, emit, setTheme } from "./fakeCalls.mjs";

const T0 = new Date("2025-03-10T12:00:00+03:00").getTime();
// A 2×2 grey PNG as every thumbnail.
const THUMB = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR42mNk+M9Qz0AEYBxVSF+FAAhKDveksOjmAAAAAElFTkSuQmCC";

const files = {
  1: { id: 101, name: "пейзаж.jpg", size: 2400000, kind: "image", mime: "image/jpeg", width: 4000, height: 3000 },
  2: { id: 102, name: "столб.png", size: 90000, kind: "image", mime: "image/png", width: 100, height: 1000, cached: true },
  3: { id: 103, name: "ролик.mp4", size: 5300000, kind: "video", mime: "video/mp4", duration: 10000 },
  4: { id: 104, name: "схема.png", size: 3000, kind: "image", mime: "image/png" },
};

const item = (line, extra = {}) => ({ line, t: T0 - (10 - line) * 60000, from: "anna", kind: files[line].kind, name: files[line].name, size: files[line].size, mime: files[line].mime, ...extra });

function mediaHost(answers = {}) {
  return host({
    "App.Rooms": [roomOf(1, "Фото")],
    "App.Thumb": THUMB,
    "App.AutoFetch": true,
    "App.FetchMedia": null,
    "App.CancelTransfer": null,
    "App.MediaSettings": { autoload: "small", autoloadMetered: "off", linkPreview: false, maxAgeDays: 30, maxMB: 2048, compress: "balanced" },
    "App.Download": "/home/alex/Downloads/Velmora/file",
    "App.ShowInFolder": null,
    ...answers,
  });
}

const mediaHistory = (extra = {}) =>
  history({
    total: 6,
    texts: { 1: "", 2: "Высокая картинка", 3: "", 4: "" },
    extra: { 1: { file: files[1] }, 2: { file: files[2] }, 3: { file: files[3] }, 4: { file: files[4] }, ...extra },
  });

const card = (page, line) => page.locator(`[data-media-card="${line}"]`);
const box = async (loc) => {
  const b = await loc.boundingBox();
  return { width: Math.round(b.width), height: Math.round(b.height) };
};

async function waitCalls(page, key, n = 1) {
  await page.waitForFunction(([k, n]) => window.__fake.callsOf(k).length >= n, [key, n], { timeout: 5000 });
  return calls(page, key);
}

export const mediaTests = [
  {
    name: "media cards: sizes, one Thumb and AutoFetch per line, progress badge and stop",
    async run({ page, open, shot }) {
      await open(mediaHost(), { setup: mediaHistory() });
      await card(page, 4).waitFor();
      await page.waitForFunction(() => document.querySelectorAll('[data-media-card] img[src^="data:"]').length === 4);
      assert.deepEqual(await box(card(page, 1)), { width: 360, height: 270 });
      assert.deepEqual(await box(card(page, 2)), { width: 96, height: 280 });
      assert.deepEqual(await box(card(page, 3)), { width: 240, height: 135 });
      assert.deepEqual(await box(card(page, 4)), { width: 240, height: 160 });
      const thumbs = (await calls(page, "App.Thumb")).map((a) => a[0]).sort();
      assert.deepEqual(thumbs, [1, 2, 3, 4], JSON.stringify(thumbs));
      // The cached line is not fetched automatically.
      assert.deepEqual((await calls(page, "App.AutoFetch")).map((a) => a[0]).sort(), [1, 3, 4]);
      await page.getByRole("button", { name: "Видео «ролик.mp4», 5.1 МБ, 0:10, не загружено" }).waitFor();
      await card(page, 3).getByText("0:10 · 5.1 МБ").waitFor();

      await emit(page, "transfer", { id: "media-1", room: 1, line: 1, name: files[1].name, done: 600000, total: 2400000, state: "active" });
      await card(page, 1).getByText("25%").waitFor();
      await page.getByRole("button", { name: "Фото «пейзаж.jpg», 2.3 МБ, загружается 25%" }).waitFor();
      await page.waitForTimeout(200);
      await shot("media-cards-light");
      await setTheme(page, "dark");
      await shot("media-cards-dark");
      await setTheme(page, "light");
      await card(page, 1).getByRole("button", { name: "Остановить загрузку" }).click();
      assert.deepEqual(await waitCalls(page, "App.CancelTransfer"), [["media-1"]]);
      await emit(page, "transfer", { id: "media-1", room: 1, line: 1, done: 2400000, total: 2400000, state: "done" });
      await emit(page, "media", { room: 1, line: 1, file: 101, thumb: true, cached: true });
      await card(page, 1).getByRole("button", { name: "Остановить загрузку" }).waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Фото «пейзаж.jpg», 2.3 МБ" , exact: true }).waitFor();
      // A new thumbnail is asked once more; nothing else is asked again.
      await waitCalls(page, "App.Thumb", 5);
      await page.waitForTimeout(150);
      assert.equal((await calls(page, "App.Thumb")).length, 5);
      assert.equal((await calls(page, "App.AutoFetch")).length, 3);
    },
  },
  {
    name: "media viewer: order, a failed fetch and Повторить, zoom keys, 1:1, Ctrl+S and the video",
    async run({ page, open, shot }) {
      const fx = mediaFixtures();
      const served = [];
      await routeMedia(page, { 1: { body: fx.jpeg, type: "image/jpeg" }, 2: { body: fx.png, type: "image/png" }, 3: { body: fx.mp4, type: "video/mp4" } }, served);
      const items = [item(3, { duration: 10000, cached: true }), item(2, { cached: true, text: "Высокая картинка" }), item(1)];
      await open(mediaHost({ "App.SharedItems": items, "App.FetchMedia": { $seq: [{ $reject: "нет связи с сервером, попробуйте через минуту" }, null] } }), {
        setup: mediaHistory({ 1: { file: { ...files[1], width: 2400, height: 1600 } }, 3: { file: { ...files[3], cached: true } } }),
      });
      await card(page, 1).click();
      const viewer = page.getByRole("dialog", { name: "Просмотр: пейзаж.jpg" });
      await viewer.waitFor();
      assert.deepEqual(await calls(page, "App.SharedItems"), [[1, "media"]]);
      await viewer.getByText("1 из 3", { exact: true }).waitFor();
      // Not cached: fetched at once; the failure offers a retry.
      await viewer.getByText("Не загрузилось: нет связи с сервером, попробуйте через минуту").waitFor();
      await viewer.getByRole("button", { name: "Повторить" }).click();
      assert.deepEqual(await waitCalls(page, "App.FetchMedia", 2), [[1], [1]]);
      await viewer.getByText("Загружается").waitFor();
      await emit(page, "transfer", { id: "media-1", room: 1, line: 1, done: 1200000, total: 2400000, state: "active" });
      await viewer.getByText("Загружается 50%").waitFor();
      await emit(page, "transfer", { id: "media-1", room: 1, line: 1, done: 2400000, total: 2400000, state: "done" });
      await emit(page, "media", { room: 1, line: 1, file: 101, thumb: true, cached: true });
      await viewer.getByText("2400×1600").waitFor();
      const zoomBtn = viewer.getByRole("button", { name: "Показать целиком" });
      const fitText = await zoomBtn.textContent();
      assert.ok(Number(fitText.replace("%", "")) < 100, fitText);
      assert.equal(await viewer.getByRole("button", { name: "Настоящий размер" }).isDisabled(), false);
      await viewer.getByText("Колесо — масштаб, двойной щелчок — увеличить").waitFor();
      await page.waitForTimeout(150);
      await shot("media-viewer-light");
      await setTheme(page, "dark");
      await shot("media-viewer-dark");
      await setTheme(page, "light");
      await page.keyboard.press("1");
      await zoomBtn.getByText("100%").waitFor();
      await viewer.getByText("Колесо и перетаскивание — прокрутка, Ctrl+колесо — масштаб").waitFor();
      await page.keyboard.press("+");
      await zoomBtn.getByText("125%").waitFor();
      await page.keyboard.press("-");
      await zoomBtn.getByText("100%").waitFor();
      await page.keyboard.press("0");
      await zoomBtn.getByText(fitText).waitFor();
      // The wheel zooms a picture that fits (e^(−d·0.0022)); a double click from free mode fits again.
      const stage = page.locator(".viewer-zoom");
      const sb = await stage.boundingBox();
      await page.mouse.move(sb.x + sb.width / 2, sb.y + sb.height / 2);
      await page.mouse.wheel(0, -100);
      const fitPct = Number(fitText.replace("%", ""));
      await page.waitForFunction(
        (want) => Math.abs(parseInt(document.querySelector('[aria-label="Показать целиком"]').textContent) - want) <= 1,
        Math.round(fitPct * Math.exp(0.22)),
      );
      await stage.dblclick();
      await zoomBtn.getByText(fitText).waitFor();
      await stage.dblclick();
      await page.waitForFunction((fit) => parseInt(document.querySelector('[aria-label="Показать целиком"]').textContent) > fit, fitPct);
      await page.keyboard.press("0");
      await zoomBtn.getByText(fitText).waitFor();
      // Left and right page through the items while the picture fits.
      await page.keyboard.press("ArrowRight");
      await page.locator(".media-viewer").getByText("2 из 3", { exact: true }).waitFor();
      await page.getByRole("dialog", { name: "Просмотр: столб.png" }).getByText("Высокая картинка").waitFor();
      await page.getByRole("dialog", { name: "Просмотр: столб.png" }).getByText("300×200").waitFor();
      assert.equal(await page.getByRole("button", { name: "Настоящий размер" }).isDisabled(), true);
      await page.keyboard.press("Control+s");
      assert.deepEqual(await waitCalls(page, "App.Download"), [[2]]);
      await page.getByText("Сохранено в «Загрузки/Velmora»: столб.png").waitFor();
      assert.equal(await page.getByRole("button", { name: "Показать в папке" }).isDisabled(), false);
      await page.keyboard.press("End");
      const video = page.locator(".media-viewer video");
      await video.waitFor();
      await page.getByText("3 из 3", { exact: true }).waitFor();
      await page.waitForFunction(() => document.querySelector(".media-viewer video").readyState >= 1, null, { timeout: 10000 });
      const played = await page.evaluate(async () => {
        const v = document.querySelector(".media-viewer video");
        v.muted = true;
        await v.play();
        await new Promise((res) => {
          const t0 = v.currentTime;
          const tick = () => (v.currentTime > t0 ? res() : requestAnimationFrame(tick));
          tick();
        });
        const seeked = new Promise((res) => v.addEventListener("seeked", res, { once: true }));
        v.currentTime = 7;
        await seeked;
        return { duration: v.duration, at: v.currentTime, width: v.videoWidth };
      });
      assert.ok(Math.abs(played.duration - 10) < 0.2, JSON.stringify(played));
      assert.ok(played.at >= 7 && played.at < 8, JSON.stringify(played));
      assert.equal(played.width, 320);
      assert.ok(served.some((s) => s.line === 3 && s.range.startsWith("bytes=")), "the video is read in ranges");
      await page.getByText("320×240").waitFor();
      await page.keyboard.press("Home");
      await page.getByText("1 из 3", { exact: true }).waitFor();
      await page.keyboard.press("Escape");
      await page.locator(".media-viewer").waitFor({ state: "detached" });
    },
  },
  {
    name: "media viewer: a line no longer among the room's media closes it; the frame's commands wait while it is open",
    async run({ page, open }) {
      await open(mediaHost({ "App.SharedItems": [item(2, { cached: true })], "App.Lock": null }), { setup: mediaHistory() });
      await card(page, 4).click();
      await page.waitForFunction(() => window.__fake.callsOf("App.SharedItems").length === 1);
      await page.waitForTimeout(150);
      assert.equal(await page.locator(".media-viewer").count(), 0);
      await card(page, 2).click();
      await page.getByText("1 из 1", { exact: true }).waitFor();
      // The frame's commands wait while the viewer is open.
      await page.keyboard.press("Control+L");
      await page.waitForTimeout(100);
      assert.equal((await calls(page, "App.Lock")).length, 0);
      await page.keyboard.press("Escape");
      await page.locator(".media-viewer").waitFor({ state: "detached" });
      await page.keyboard.press("Control+L");
      await waitCalls(page, "App.Lock");
    },
  },
];
