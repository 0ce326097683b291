// The seven notification sounds: the page's own files "sounds/<name>.wav", one playing at a time.

export const sounds = [
  { name: "chime", label: "Колокольчик" },
  { name: "drop", label: "Капля" },
  { name: "coo", label: "Воркование" },
  { name: "trill", label: "Трель" },
  { name: "chord", label: "Аккорд" },
  { name: "gong", label: "Гонг" },
  { name: "knock", label: "Стук" },
] as const;

export type SoundName = (typeof sounds)[number]["name"];

export function soundFile(name: string | undefined | null): string {
  const known = sounds.some((s) => s.name === name);
  return `sounds/${known ? name : "chime"}.wav`;
}

let current: HTMLAudioElement | null = null;

/** Plays a sound by name; an unknown or empty name plays "chime"; failures are ignored. */
export function playSound(name?: string | null): void {
  try {
    if (current) {
      current.pause();
      current = null;
    }
    const a = new Audio(soundFile(name));
    a.volume = 0.8;
    current = a;
    const p = a.play();
    if (p && typeof p.catch === "function") p.catch(() => {});
  } catch {
    /* no audio here */
  }
}
