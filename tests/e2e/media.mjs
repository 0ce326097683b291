// Photos, video and search between two instances of the real program on the test server: alice
// pastes a photo into her composer, then hands a video to a second launch of the program with
// "--send", which goes through the share-in picker into the room; boris sees the photo as a card
// with its thumbnail, opens it full size, seeks the video; his list search finds her message and
// jumps to it.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { check, closeAndCheck, drive, pageShot, twoInARoom, waitFor } from "./harness.mjs";

const roomName = "Фото и видео";
const caption = "Закат над озером";



// A photo and a 4 s video of ffmpeg's test pictures.
function makeMedia(dir) {
  const photo = join(dir, "закат.jpg");
  const video = join(dir, "озеро.mp4");
  const ff = (args) => execFileSync("ffmpeg", ["-loglevel", "error", "-y", ...args]);
  ff(["-f", "lavfi", "-i", "testsrc=size=640x480:rate=1", "-frames:v", "1", photo]);
  ff(["-f", "lavfi", "-i", "testsrc=duration=4:size=320x240:rate=25", "-pix_fmt", "yuv420p", "-movflags", "+faststart", video]);
  return { photo, video };
}

const cards = (page) => page.locator(".room-view [data-media-card]");

drive("media", 240000, async (run, progs) => {
  const files = makeMedia(run.newHome());
  const { alice, boris } = await twoInARoom(run, progs, roomName);

  // Alice pastes the photo into her composer and sends it with a caption.
  const field = alice.page.locator("textarea.composer-field");
  await field.click();
  const bytes = [...readFileSync(files.photo)];
  await alice.page.evaluate((b) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(b)], "закат.jpg", { type: "image/jpeg" }));
    document.querySelector("textarea.composer-field").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, bytes);
  await alice.page.locator(".composer .file-name", { hasText: "закат.jpg" }).waitFor();
  await waitFor("the pasted photo staged", async () => !(await alice.page.locator(".composer .file-size", { hasText: "подготовка" }).count()));
  await field.pressSequentially(caption);
  await field.press("Enter");

  // A second launch hands the video over; the picker puts it into the room, and she sends it.
  const code = await run.launchAgain(alice, ["--send", files.video]);
  check(code === 0, `the second launch ended with ${code}`);
  const picker = alice.page.getByRole("dialog", { name: /^Отправить файл/ });
  await picker.waitFor();
  await pageShot(run, alice, "picker");
  await picker.getByRole("listitem").filter({ hasText: roomName }).click();
  await picker.waitFor({ state: "detached" });
  await alice.page.locator(".composer-file").getByText("озеро.mp4").waitFor();
  await waitFor("the video staged", async () => !(await alice.page.locator(".composer .file-size", { hasText: "подготовка" }).count()));
  await field.press("Enter");

  // Boris: the photo's card shows its thumbnail; full size in the viewer.
  await waitFor("both cards in boris's room", async () => (await cards(boris.page).count()) >= 2, 90000);
  const photoCard = cards(boris.page).first();
  await waitFor("the photo's thumbnail drawn", () =>
    photoCard.evaluate((el) => [...el.querySelectorAll("img")].some((i) => i.complete && i.naturalWidth > 0)),
  );
  await pageShot(run, boris, "cards");
  await photoCard.getByRole("button", { name: /^Фото «закат\.jpg»/ }).click();
  const viewer = boris.page.getByRole("dialog", { name: "Просмотр: закат.jpg" });
  await viewer.waitFor();
  await waitFor("the photo full size", () =>
    viewer.evaluate((el) => [...el.querySelectorAll("img")].some((i) => i.complete && i.naturalWidth === 640)),
  );
  await pageShot(run, boris, "viewer-photo");
  await boris.page.keyboard.press("Escape");
  await boris.page.locator(".media-viewer").waitFor({ state: "detached" });

  // The video opens in the viewer and seeks.
  await cards(boris.page).nth(1).getByRole("button", { name: /^Видео «озеро\.mp4»/ }).click();
  const video = boris.page.locator(".media-viewer video");
  await video.waitFor();
  await boris.page.waitForFunction(() => document.querySelector(".media-viewer video")?.readyState >= 1, null, { timeout: 60000 });
  const seeked = await boris.page.evaluate(async () => {
    const v = document.querySelector(".media-viewer video");
    v.muted = true;
    const done = new Promise((res) => v.addEventListener("seeked", res, { once: true }));
    v.currentTime = 3;
    await done;
    return { duration: v.duration, at: v.currentTime, width: v.videoWidth };
  });
  check(Math.abs(seeked.duration - 4) < 0.3 && seeked.at >= 2.9 && seeked.width === 320, `the video: ${JSON.stringify(seeked)}`);
  await pageShot(run, boris, "viewer-video");
  await boris.page.keyboard.press("Escape");
  await boris.page.locator(".media-viewer").waitFor({ state: "detached" });

  // His list search finds her message and jumps to it.
  const box = boris.page.getByRole("searchbox", { name: "Поиск комнат, людей и сообщений" });
  await box.fill("закат");
  const hit = boris.page.getByRole("group", { name: "Сообщения" }).getByText(caption, { exact: false }).first();
  await hit.waitFor({ timeout: 30000 });
  await pageShot(run, boris, "search");
  await hit.click();
  await boris.page.locator(".room-view .line.highlight", { hasText: caption }).first().waitFor({ timeout: 30000 });
  for (const p of progs) await closeAndCheck(run, p);
  console.log("media: ok");
});
