// Texts of the notification section: the end of a quiet mode or a room's muting, the quiet
// mode's state line, and what choosing a quiet-mode length saves.
import { timeOfDay } from "../kit/format";
import type { AppSettings } from "./types";

const monthsGenitive = [
  "января", "февраля", "марта", "апреля", "мая", "июня",
  "июля", "августа", "сентября", "октября", "ноября", "декабря",
];

/** "до " and the time of day for today, else "до " with day, month name and time. */
export function endText(t: number, now: number): string {
  const d = new Date(t);
  const n = new Date(now);
  const today = d.getFullYear() === n.getFullYear() && d.getMonth() === n.getMonth() && d.getDate() === n.getDate();
  return today ? `до ${timeOfDay(d)}` : `до ${d.getDate()} ${monthsGenitive[d.getMonth()]} ${timeOfDay(d)}`;
}

/** The state of "Сейчас: …." for the quiet mode. */
export function quietState(s: Pick<AppSettings, "quietUntil" | "quiet">, now: number): string {
  const until = s.quietUntil ?? 0;
  if (until === -1) return "включён, пока вы его не выключите";
  if (until > now) return "включён " + endText(until, now);
  if (s.quiet) return "идёт по расписанию";
  return "выключен";
}

export function quietLine(s: Pick<AppSettings, "quietUntil" | "quiet">, now: number): string {
  return "Сейчас: " + quietState(s, now) + ".";
}

/** Quiet mode runs by hand: until switched off or until a time still ahead. */
export function quietByHand(s: Pick<AppSettings, "quietUntil">, now: number): boolean {
  const until = s.quietUntil ?? 0;
  return until === -1 || until > now;
}

export const quietLengths = [
  { minutes: 60, label: "на 1 час" },
  { minutes: 180, label: "на 3 часа" },
  { minutes: 480, label: "на 8 часов" },
  { minutes: -1, label: "пока не выключу" },
];

/** The `quietUntil` a choice saves: −1 stays, otherwise now plus the minutes. */
export function quietUntilFor(minutes: number, now: number): number {
  return minutes === -1 ? -1 : now + minutes * 60000;
}

/** A muted room's end: none means until switched on. */
export function mutedEndText(mutedUntil: unknown, now: number): string {
  return typeof mutedUntil === "number" && mutedUntil > 0 ? endText(mutedUntil, now) : "пока не включите";
}

/** Minutes after midnight as the time field's "HH:MM", and back (an empty or bad field gives undefined). */
export function minutesToField(m: number | undefined): string {
  const v = typeof m === "number" && Number.isFinite(m) ? ((Math.trunc(m) % 1440) + 1440) % 1440 : 0;
  return `${String(Math.floor(v / 60)).padStart(2, "0")}:${String(v % 60).padStart(2, "0")}`;
}

export function fieldToMinutes(text: string): number | undefined {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text);
  if (!m) return undefined;
  const h = Number(m[1]);
  const min = Number(m[2]);
  if (h > 23 || min > 59) return undefined;
  return h * 60 + min;
}
