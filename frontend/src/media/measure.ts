// Sizes and times of photo and video cards: a card's box from the picture's pixel size, and the
// duration text of videos and audio.

export interface Box {
  width: number;
  height: number;
}

/** The card's box: the picture scaled into 360 × 280 (never enlarged), at least 96 × 72. */
export function cardSize(width: number | undefined, height: number | undefined, video: boolean): Box {
  if (!width || !height) return video ? { width: 240, height: 135 } : { width: 240, height: 160 };
  const scale = Math.min(360 / width, 280 / height, 1);
  return { width: Math.max(96, Math.round(width * scale)), height: Math.max(72, Math.round(height * scale)) };
}

const two = (n: number) => String(n).padStart(2, "0");

/** "m:ss", or "h:mm:ss" from one hour on; "0:00" without a duration. Milliseconds in. */
export function durationText(ms: number | undefined): string {
  if (!ms || ms <= 0) return "0:00";
  const s = Math.round(ms / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0) return `${h}:${two(m)}:${two(s % 60)}`;
  return `${m}:${two(s % 60)}`;
}
