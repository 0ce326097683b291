// The 48-bar loudness outline of a voice message, reduced the same way the program reduces the
// recorder's samples, and the bar arithmetic the wave strip draws with.

export const BARS = 48;

const clampByte = (v: number) => (Number.isFinite(v) ? Math.min(255, Math.max(0, v)) : 0);

/** Bar j is the loudest sample of its share of the list; a short list repeats samples over bars. */
export function resample(samples: readonly number[], bars: number = BARS): number[] {
  const n = samples.length;
  if (n === 0) return new Array(bars).fill(0);
  const out: number[] = [];
  for (let j = 0; j < bars; j++) {
    const from = Math.floor((n * j) / bars);
    const to = Math.max(Math.floor((n * (j + 1)) / bars), from + 1);
    let top = 0;
    for (let i = from; i < to && i < n; i++) top = Math.max(top, clampByte(samples[i]));
    out.push(top);
  }
  return out;
}

/** A bar's height as a share of the strip: 12 % for silence up to 100 % for the loudest. */
export function barHeight(value: number): number {
  return 12 + (clampByte(value) / 255) * 88;
}

/** Whether the bar at `index` of `count` lies in the played part. */
export function barPlayed(index: number, count: number, progress: number): boolean {
  return count > 0 && (index + 0.5) / count <= progress;
}

/** The slider value a key gives, or undefined for keys the strip does not take. */
export function waveKeyValue(key: string, value: number): number | undefined {
  switch (key) {
    case "ArrowRight":
    case "ArrowUp":
      return Math.min(100, value + 1);
    case "ArrowLeft":
    case "ArrowDown":
      return Math.max(0, value - 1);
    case "Home":
      return 0;
    case "End":
      return 100;
    default:
      return undefined;
  }
}
