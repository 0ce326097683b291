// The chat-background tile: a seeded, deterministic 200 × 200 drawing of a list of motifs,
// used as a CSS mask.
import { motifPath, num } from "./motifs";

/** The public Mulberry32 generator: draws in [0, 1) from a 32-bit state. */
export function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function tileSvg(motifs: string[]): string {
  if (motifs.length === 0) return "";
  const count = motifs.length;
  const draw = mulberry32(count * 7919 + [...motifs[0]].length);
  let index = Math.floor(draw() * count);
  const cells: string[] = [];
  for (let row = 0; row < 4; row++) {
    for (let col = 0; col < 4; col++) {
      index = (index + 1 + Math.floor(draw() * 2)) % count;
      const scale = 11 + draw() * 4;
      const x = (col + 0.5) * 50 + (draw() - 0.5) * 16;
      const y = (row + 0.5) * 50 + (draw() - 0.5) * 16;
      const rot = (draw() - 0.5) * 57.3;
      cells.push(
        `<path d="${motifPath(motifs[index])}" vector-effect="non-scaling-stroke" transform="translate(${num(x)} ${num(y)}) rotate(${num(rot)}) scale(${num(scale)})"/>`,
      );
    }
  }
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 200">` +
    `<g fill="none" stroke="#000" stroke-width="1.3" stroke-linecap="round" stroke-linejoin="round">` +
    cells.join("") +
    `</g></svg>`
  );
}

const tiles = new Map<string, string>();

/** The tile as a CSS url of a percent-encoded data address. */
export function tileUrl(motifs: string[]): string {
  const key = motifs.join(",");
  let u = tiles.get(key);
  if (u === undefined) {
    u = `url("data:image/svg+xml,${encodeURIComponent(tileSvg(motifs))}")`;
    tiles.set(key, u);
  }
  return u;
}
