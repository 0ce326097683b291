// The room search panel's filters: the periods and kinds it offers and the bounds a period gives,
// in Unix milliseconds (0 for an open side), judged at the device's local midnights.

export type Period = "any" | "today" | "week" | "month" | "year" | "custom";

export const periods: [Period, string][] = [
  ["any", "За всё время"],
  ["today", "Сегодня"],
  ["week", "За 7 дней"],
  ["month", "За 30 дней"],
  ["year", "За год"],
  ["custom", "Свой период…"],
];

export const kinds: [string, string][] = [
  ["", "Все сообщения"],
  ["media", "Фото и видео"],
  ["voice", "Голосовые"],
  ["file", "Документы"],
  ["audio", "Аудио"],
  ["attachment", "Любые файлы"],
  ["link", "Ссылки"],
];

const DAY = 86400000;

/** The local midnight that starts a "YYYY-MM-DD" date field's day, or 0 for an empty or bad field. */
function midnightOf(date: string, daysAfter = 0): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return 0;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + daysAfter).getTime();
}

export interface Bounds {
  since: number;
  until: number;
}

export function periodBounds(period: Period, start: string, end: string, now: number = Date.now()): Bounds {
  switch (period) {
    case "today": {
      const d = new Date(now);
      return { since: new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(), until: 0 };
    }
    case "week":
      return { since: now - 7 * DAY, until: 0 };
    case "month":
      return { since: now - 30 * DAY, until: 0 };
    case "year":
      return { since: now - 365 * DAY, until: 0 };
    case "custom": {
      const since = midnightOf(start);
      const until = midnightOf(end, 1);
      // An end not after the start would make an empty period: the search then runs without one.
      return { since, until: until > since ? until : 0 };
    }
    default:
      return { since: 0, until: 0 };
  }
}

export interface Filters {
  from: string;
  period: Period;
  start: string;
  end: string;
  kind: string;
}

export const noFilters: Filters = { from: "", period: "any", start: "", end: "", kind: "" };

export function filtersSet(f: Filters, now: number = Date.now()): boolean {
  const b = periodBounds(f.period, f.start, f.end, now);
  return f.from !== "" || f.kind !== "" || b.since !== 0 || b.until !== 0;
}
