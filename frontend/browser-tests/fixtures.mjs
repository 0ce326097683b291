// Media fixtures made at test time by ffmpeg (a JPEG and a PNG photo, a 10 s VP9 video in MP4 with
// its index in front), and a route that serves them under "/velmora-media/" with byte ranges.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

let made;

export function mediaFixtures() {
  if (made) return made;
  const dir = mkdtempSync(join(tmpdir(), "velmora-media-"));
  const ff = (...args) => execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { stdio: ["ignore", "ignore", "inherit"] });
  ff("-f", "lavfi", "-i", "testsrc=size=2400x1600:rate=1", "-frames:v", "1", "-q:v", "4", join(dir, "big.jpg"));
  ff("-f", "lavfi", "-i", "testsrc=size=300x200:rate=1", "-frames:v", "1", join(dir, "small.png"));
  ff("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "10", "-c:v", "libvpx-vp9", "-b:v", "150k", "-deadline", "realtime", "-cpu-used", "8",
    "-pix_fmt", "yuv420p", "-movflags", "+faststart", join(dir, "clip.mp4"));
  made = {
    jpeg: readFileSync(join(dir, "big.jpg")),
    png: readFileSync(join(dir, "small.png")),
    mp4: readFileSync(join(dir, "clip.mp4")),
  };
  return made;
}

/** Serves `files` (line id → { body, type }) under /velmora-media/, answering single byte ranges with 206. */
export async function routeMedia(page, files, served = []) {
  await page.route("**/velmora-media/**", async (route) => {
    const req = route.request();
    const line = Number(new URL(req.url()).pathname.split("/").pop());
    const f = files[line];
    served.push({ line, range: req.headers().range ?? "" });
    if (!f) return route.fulfill({ status: 404, body: "" });
    const size = f.body.length;
    const m = /^bytes=(\d*)-(\d*)$/.exec(req.headers().range ?? "");
    if (!m) return route.fulfill({ status: 200, headers: { "content-type": f.type, "accept-ranges": "bytes", "content-length": String(size) }, body: f.body });
    let start = m[1] === "" ? size - Number(m[2]) : Number(m[1]);
    let end = m[1] === "" || m[2] === "" ? size - 1 : Math.min(Number(m[2]), size - 1);
    if (start >= size || start > end) return route.fulfill({ status: 416, headers: { "content-range": `bytes */${size}` }, body: "" });
    start = Math.max(0, start);
    end = Math.max(start, end);
    return route.fulfill({
      status: 206,
      headers: { "content-type": f.type, "accept-ranges": "bytes", "content-range": `bytes ${start}-${end}/${size}`, "content-length": String(end - start + 1) },
      body: f.body.subarray(start, end + 1),
    });
  });
}
