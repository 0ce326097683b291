// Draws the window's icon into public/favicon.ico: a "V" on the accent colour, 16 and 32 pixels,
// 32-bit BMP images. Run once after changing the drawing: node tools/make-favicon.mjs
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const out = join(dirname(fileURLToPath(import.meta.url)), "..", "public", "favicon.ico");
const accent = [0x3f, 0x5a, 0x8c];

/** Distance from point p to the segment a-b, all in units of the icon's side. */
function segment(px, py, ax, ay, bx, by) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - ax - t * dx, py - ay - t * dy);
}

/** Colour and cover of one point: inside the rounded square, white on the V's strokes. */
function sample(x, y) {
  const r = 0.22;
  const cx = Math.min(Math.max(x, r), 1 - r);
  const cy = Math.min(Math.max(y, r), 1 - r);
  if (Math.hypot(x - cx, y - cy) > r) return null;
  const v = Math.min(segment(x, y, 0.27, 0.27, 0.5, 0.75), segment(x, y, 0.73, 0.27, 0.5, 0.75));
  return v < 0.085 ? [255, 255, 255] : accent;
}

function image(size) {
  const ss = 4;
  const px = Buffer.alloc(size * size * 4);
  for (let row = 0; row < size; row++) {
    for (let col = 0; col < size; col++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let i = 0; i < ss; i++) {
        for (let j = 0; j < ss; j++) {
          const c = sample((col + (j + 0.5) / ss) / size, (row + (i + 0.5) / ss) / size);
          if (!c) continue;
          r += c[0]; g += c[1]; b += c[2]; a++;
        }
      }
      // BMP rows run bottom to top, pixels as blue, green, red, alpha.
      const o = ((size - 1 - row) * size + col) * 4;
      if (a) {
        px[o] = Math.round(b / a); px[o + 1] = Math.round(g / a); px[o + 2] = Math.round(r / a);
      }
      px[o + 3] = Math.round((a * 255) / (ss * ss));
    }
  }
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8); // the colour image and the (empty) mask below it
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  header.writeUInt32LE(px.length, 20);
  const mask = Buffer.alloc(Math.ceil(size / 32) * 4 * size);
  return Buffer.concat([header, px, mask]);
}

const sizes = [16, 32];
const images = sizes.map(image);
const dir = Buffer.alloc(6 + 16 * sizes.length);
dir.writeUInt16LE(1, 2);
dir.writeUInt16LE(sizes.length, 4);
let offset = dir.length;
sizes.forEach((s, i) => {
  const e = 6 + i * 16;
  dir[e] = s;
  dir[e + 1] = s;
  dir.writeUInt16LE(1, e + 4);
  dir.writeUInt16LE(32, e + 6);
  dir.writeUInt32LE(images[i].length, e + 8);
  dir.writeUInt32LE(offset, e + 12);
  offset += images[i].length;
});
writeFileSync(out, Buffer.concat([dir, ...images]));
