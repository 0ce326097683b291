// Synthesises the seven notification sounds into public/sounds/ (22.05 kHz mono 16-bit WAV).
// Run once after changing a recipe: node tools/make-sounds.mjs
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const rate = 22050;
const out = join(dirname(fileURLToPath(import.meta.url)), "..", "public", "sounds");

function render(seconds, fn) {
  const n = Math.floor(seconds * rate);
  const s = new Float32Array(n);
  for (let i = 0; i < n; i++) s[i] = fn(i / rate);
  let peak = 0;
  for (const v of s) peak = Math.max(peak, Math.abs(v));
  const k = peak > 0 ? 0.85 / peak : 0;
  const buf = Buffer.alloc(44 + n * 2);
  buf.write("RIFF", 0); buf.writeUInt32LE(36 + n * 2, 4); buf.write("WAVE", 8);
  buf.write("fmt ", 12); buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24); buf.writeUInt32LE(rate * 2, 28); buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34);
  buf.write("data", 36); buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(Math.max(-1, Math.min(1, s[i] * k)) * 32767), 44 + i * 2);
  return buf;
}

const TAU = Math.PI * 2;
const env = (t, attack, decay) => (t < attack ? t / attack : Math.exp(-(t - attack) / decay));
const tone = (t, f, start, attack, decay) => (t < start ? 0 : env(t - start, attack, decay) * Math.sin(TAU * f * (t - start)));

const recipes = {
  chime: [1.1, (t) => tone(t, 1318.5, 0, 0.004, 0.35) + 0.5 * tone(t, 2637, 0, 0.004, 0.18) + 0.8 * tone(t, 1760, 0.12, 0.004, 0.4)],
  drop: [0.35, (t) => env(t, 0.003, 0.07) * Math.sin(TAU * (600 * t + 900 * t * t * 2.2))],
  coo: [0.9, (t) => {
    const f = 420 + 60 * Math.sin(TAU * 3.2 * t);
    return (t < 0.8 ? Math.sin(Math.PI * (t / 0.8)) : 0) * Math.sin(TAU * f * t) * (0.7 + 0.3 * Math.sin(TAU * 6 * t));
  }],
  trill: [0.6, (t) => {
    const note = Math.floor(t / 0.075);
    const f = note % 2 ? 1975.5 : 1568;
    return env(t % 0.075, 0.003, 0.03) * Math.sin(TAU * f * t) * Math.exp(-t * 2.5);
  }],
  chord: [1.2, (t) => tone(t, 523.25, 0, 0.01, 0.5) + tone(t, 659.25, 0.05, 0.01, 0.5) + tone(t, 783.99, 0.1, 0.01, 0.55)],
  gong: [1.8, (t) => env(t, 0.01, 0.6) * (Math.sin(TAU * 196 * t) + 0.6 * Math.sin(TAU * 296.4 * t) + 0.4 * Math.sin(TAU * 413.7 * t) * Math.exp(-t * 2))],
  knock: [0.45, (t) => {
    const hit = (s) => (t < s ? 0 : Math.exp(-(t - s) / 0.025) * Math.sin(TAU * 180 * (t - s)) * (1 + 0.3 * Math.sin(TAU * 1130 * (t - s))));
    return hit(0) + 0.9 * hit(0.16);
  }],
};

mkdirSync(out, { recursive: true });
for (const [name, [secs, fn]] of Object.entries(recipes)) writeFileSync(join(out, `${name}.wav`), render(secs, fn));
