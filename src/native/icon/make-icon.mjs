// Draws the program's icon (a blue rounded square with a white "V") into the PNG files beside this
// script, one per size the tray and the icon theme ask for. Run once after changing the drawing:
// node src/native/icon/make-icon.mjs
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const sizes = [256, 128, 96, 64, 48, 40, 32, 24, 20, 16];
const out = dirname(fileURLToPath(import.meta.url));

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function png(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Coverage tests in a unit square.
function inRoundedSquare(x, y) {
  const r = 0.22, m = 0.03;
  const cx = Math.min(Math.max(x, m + r), 1 - m - r);
  const cy = Math.min(Math.max(y, m + r), 1 - m - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r && x >= m && x <= 1 - m && y >= m && y <= 1 - m;
}
function nearSegment(x, y, ax, ay, bx, by, w) {
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
  return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= w * w;
}
function inV(x, y) {
  const w = 0.075;
  return nearSegment(x, y, 0.28, 0.3, 0.5, 0.72, w) || nearSegment(x, y, 0.72, 0.3, 0.5, 0.72, w);
}

function draw(size) {
  const ss = 4;
  const rgba = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let bg = 0, fg = 0;
      for (let sy = 0; sy < ss; sy++) {
        for (let sx = 0; sx < ss; sx++) {
          const x = (px + (sx + 0.5) / ss) / size, y = (py + (sy + 0.5) / ss) / size;
          if (!inRoundedSquare(x, y)) continue;
          if (inV(x, y)) fg++;
          else bg++;
        }
      }
      const n = ss * ss, a = (bg + fg) / n;
      const t = py / size; // a vertical gradient from light to deep blue
      const blue = [Math.round(74 - 30 * t), Math.round(128 - 48 * t), Math.round(240 - 50 * t)];
      const i = (py * size + px) * 4;
      if (a > 0) {
        const f = fg / (bg + fg);
        for (let c = 0; c < 3; c++) rgba[i + c] = Math.round(blue[c] * (1 - f) + 255 * f);
      }
      rgba[i + 3] = Math.round(a * 255);
    }
  }
  return rgba;
}

for (const size of sizes) writeFileSync(join(out, `velmora-${size}.png`), png(size, draw(size)));
