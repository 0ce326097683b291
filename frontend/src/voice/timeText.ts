// Durations and speeds as the voice screens write them.

const two = (n: number) => String(n).padStart(2, "0");

/** Seconds as m:ss, or h:mm:ss from one hour. */
export function durationText(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}

/** A speed with a decimal comma and "×": 1,5×. */
export function speedText(speed: number): string {
  return String(speed).replace(".", ",") + "×";
}

export const SPEEDS = [1, 1.5, 2];

/** The speed after this one; after 2 comes 1, and an unknown speed gives 1. */
export function nextSpeed(speed: number): number {
  const i = SPEEDS.indexOf(speed);
  return i < 0 ? 1 : SPEEDS[(i + 1) % SPEEDS.length];
}
