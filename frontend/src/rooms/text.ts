// The room panel's words: minutes of the day as "hh:mm" and back, retention, mute end and
// reminder texts, and an error's message.
import { countText, errorText, timeOfDay } from "../kit/format";
import { RETENTIONS } from "./tables";

const two = (n: number) => String(n).padStart(2, "0");

/** Minutes of the day as hours and minutes, two digits each. */
export function hhmm(minutes: number): string {
  const m = Math.max(0, Math.floor(minutes)) % 1440;
  return `${two(Math.floor(m / 60))}:${two(m % 60)}`;
}

/** "h:m" back to minutes of the day; missing or unreadable parts count as 0. */
export function minutesOf(text: string): number {
  const [h, m] = text.split(":").map((p) => parseInt(p, 10));
  return (Number.isFinite(h) ? h : 0) * 60 + (Number.isFinite(m) ? m : 0);
}

/** A retention period in seconds as words: the table's label, else days, hours or minutes. */
export function retentionWords(seconds: number): string {
  const known = RETENTIONS.find((r) => r.value === seconds);
  if (known) return known.label.toLocaleLowerCase("ru");
  if (seconds > 0 && seconds % 86400 === 0) return `${seconds / 86400} дн.`;
  if (seconds > 0 && seconds % 3600 === 0) return `${seconds / 3600} ч`;
  return `${Math.round(seconds / 60)} мин.`;
}

const monthsGenitive = [
  "января", "февраля", "марта", "апреля", "мая", "июня",
  "июля", "августа", "сентября", "октября", "ноября", "декабря",
];

/** Until when a room is muted: its time today, else the day, month and time. */
export function mutedText(until: number | undefined, now: number = Date.now()): string {
  if (!until) return "пока не включите";
  const d = new Date(until);
  const n = new Date(now);
  const today = d.getFullYear() === n.getFullYear() && d.getMonth() === n.getMonth() && d.getDate() === n.getDate();
  return today ? `до ${timeOfDay(d)}` : `до ${d.getDate()} ${monthsGenitive[d.getMonth()]} ${timeOfDay(d)}`;
}

export function remindText(every: number, times: number): string {
  return `каждые ${every} мин., до ${times} ${times === 1 ? "раза" : "раз"}`;
}

/** "21 сообщение", "22 сообщения", "30 сообщений". */
export function messagesText(n: number): string {
  return countText(n, "сообщение", "сообщения", "сообщений");
}

/** An error's message, as the user sees it. */
export function why(e: unknown): string {
  return errorText(e);
}
