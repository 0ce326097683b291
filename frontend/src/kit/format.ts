// The page's shared formatters: error texts, times and days in Russian, sizes, the modifier key's
// name, the login check of forms, the time difference with the other person, and Russian plurals.

/** A text is used unchanged, an error gives its message, anything else its text form. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return String(e);
}

const two = (n: number) => String(n).padStart(2, "0");

/** Hours and minutes, two digits each. */
export function timeOfDay(t: number | Date): string {
  const d = new Date(t);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

const monthsGenitive = [
  "января", "февраля", "марта", "апреля", "мая", "июня",
  "июля", "августа", "сентября", "октября", "ноября", "декабря",
];

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** "Сегодня", "Вчера", or the day and the month's name. */
export function dayLabel(t: number | Date, now: number | Date = Date.now()): string {
  const d = new Date(t);
  const today = new Date(now);
  if (sameDay(d, today)) return "Сегодня";
  const y = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameDay(d, y)) return "Вчера";
  return `${d.getDate()} ${monthsGenitive[d.getMonth()]}`;
}

/** Sizes with binary units and a decimal point. */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} Б`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(0)} КБ`;
  if (bytes < 1073741824) return `${(bytes / 1048576).toFixed(1)} МБ`;
  return `${(bytes / 1073741824).toFixed(2)} ГБ`;
}

/** Whether the platform is a Mac, iPhone or iPad, from the runtime's word or the browser's. */
export function isMacPlatform(platform?: string): boolean {
  const p = platform ?? (typeof navigator !== "undefined" ? navigator.platform : "");
  return /mac|iphone|ipad|darwin/i.test(p);
}

/** The modifier key's name for hints. */
export function modKey(platform?: string): string {
  return isMacPlatform(platform) ? "⌘" : "Ctrl";
}

/** The login check of forms: empty is accepted; otherwise the first failing rule's text. */
export function loginProblem(login: string): string {
  if (login === "") return "";
  const n = [...login].length;
  if (n < 2) return "Логин: не короче двух знаков";
  if (n > 32) return "Логин: не длиннее 32 знаков";
  if (!/^[a-z0-9._-]+$/.test(login)) return "Логин: только латиница строчными, цифры и . - _";
  return "";
}

/**
 * The Russian plural form for a count: `one` for 1, 21, 101…, `few` for 2–4, 22–24…,
 * `many` for 0, 5–20, 25–30… (the teens always take `many`).
 */
export function plural(n: number, one: string, few: string, many: string): string {
  const a = Math.abs(Math.trunc(n));
  const d10 = a % 10;
  const d100 = a % 100;
  if (d10 === 1 && d100 !== 11) return one;
  if (d10 >= 2 && d10 <= 4 && (d100 < 12 || d100 > 14)) return few;
  return many;
}

/** The count followed by its word in the right form. */
export function countText(n: number, one: string, few: string, many: string): string {
  return `${n} ${plural(n, one, few, many)}`;
}

/** A zone's offset from UTC in seconds at the given moment, from its local date and time. */
export function zoneOffsetSeconds(zone: string, at: number = Date.now()): number | undefined {
  try {
    const fmt = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric", month: "numeric", day: "numeric",
      hour: "numeric", minute: "numeric",
    });
    const minute = Math.floor(at / 60000) * 60000;
    const parts: Record<string, number> = {};
    for (const p of fmt.formatToParts(new Date(minute))) {
      if (p.type !== "literal") parts[p.type] = Number(p.value);
    }
    const local = Date.UTC(parts.year, parts.month - 1, parts.day, parts.hour % 24, parts.minute);
    return Math.round((local - minute) / 1000);
  } catch {
    return undefined;
  }
}

export interface TimeDiffMember {
  name: string;
  agent?: boolean;
  timeZone?: string;
  utcOffset?: number;
}

export interface TimeDiff {
  name: string;
  zone: string;
  time: string;
  diff: string;
}

/**
 * In a room of exactly two people (agents not counted), the other person's local time and the
 * difference from this computer, when they have a zone and the difference is not zero.
 */
export function timeDifference(
  members: TimeDiffMember[],
  me: string,
  now: number = Date.now(),
  myOffsetSeconds: number = -new Date(now).getTimezoneOffset() * 60,
): TimeDiff | undefined {
  const people = members.filter((m) => !m.agent);
  if (people.length !== 2) return undefined;
  const other = people.find((m) => m.name !== me);
  if (!other || !other.timeZone) return undefined;
  const theirs = zoneOffsetSeconds(other.timeZone, now) ?? other.utcOffset ?? 0;
  const delta = theirs - myOffsetSeconds;
  if (delta === 0) return undefined;
  const abs = Math.abs(delta);
  const h = Math.floor(abs / 3600);
  const m = Math.floor((abs % 3600) / 60);
  const sign = delta > 0 ? "+" : "\u2212";
  const diff = `${sign}${h}${m ? ":" + two(m) : ""} ч`;
  const local = new Date(now + theirs * 1000);
  const time = `${two(local.getUTCHours())}:${two(local.getUTCMinutes())}`;
  return { name: other.name, zone: other.timeZone, time, diff };
}
