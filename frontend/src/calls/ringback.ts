// The ringback tone, built in the page as a WAV: 8 kHz 16-bit mono, one second of 425 Hz with short
// linear fades, then four seconds of silence, played in a loop while the call rings out.

export const RATE = 8000;
export const SECONDS = 5;
export const TONE_HZ = 425;
export const AMPLITUDE = 0.2;
export const FADE = 160; // 20 ms at 8 kHz

export function ringbackWav(): Uint8Array {
  const samples = RATE * SECONDS;
  const data = samples * 2;
  const buf = new ArrayBuffer(44 + data);
  const v = new DataView(buf);
  const text = (at: number, s: string) => {
    for (let i = 0; i < s.length; i++) v.setUint8(at + i, s.charCodeAt(i));
  };
  text(0, "RIFF");
  v.setUint32(4, 36 + data, true);
  text(8, "WAVE");
  text(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true); // PCM
  v.setUint16(22, 1, true); // mono
  v.setUint32(24, RATE, true);
  v.setUint32(28, RATE * 2, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  text(36, "data");
  v.setUint32(40, data, true);
  for (let i = 0; i < RATE; i++) {
    const fade = Math.min(1, i / FADE, (RATE - 1 - i) / FADE);
    const x = Math.sin((2 * Math.PI * TONE_HZ * i) / RATE) * AMPLITUDE * fade;
    v.setInt16(44 + i * 2, Math.round(x * 32767), true);
  }
  return new Uint8Array(buf);
}

/** A looping player of the tone on the chosen output; stopping rewinds it. */
export class Ringback {
  private el: HTMLAudioElement | null = null;
  private url = "";

  constructor(private route: (el: HTMLMediaElement) => void) {}

  play(): void {
    if (typeof Audio === "undefined") return;
    if (!this.el) {
      const bytes = ringbackWav();
      this.url = URL.createObjectURL(new Blob([bytes.buffer as ArrayBuffer], { type: "audio/wav" }));
      this.el = new Audio(this.url);
      this.el.loop = true;
    }
    this.route(this.el);
    if (this.el.paused) this.el.play().catch(() => {});
  }

  stop(): void {
    if (!this.el) return;
    this.el.pause();
    this.el.currentTime = 0;
  }

  get playing(): boolean {
    return !!this.el && !this.el.paused;
  }
}
