// The weekly summary's settings as the page shows them, and its date texts.

export interface SupportReportSettings {
  on: boolean;
  day: number;
  hour: number;
  gap: number;
  file: boolean;
  room: number;
  roomName: string;
  folder: string;
  next: number;
  sent: number;
}

export interface SupportReportResult {
  text: string;
  file?: string;
  room: number;
  roomName: string;
}

export const DAYS = ["понедельник", "вторник", "среда", "четверг", "пятница", "суббота", "воскресенье"];

export const HOURS = Array.from({ length: 24 }, (_, h) => String(h).padStart(2, "0") + ":00");

/** Day, month, year, hours and minutes; "—" for none. */
export function reportDate(t: number): string {
  if (!t) return "—";
  return new Date(t).toLocaleString("ru-RU", { day: "numeric", month: "long", year: "numeric", hour: "2-digit", minute: "2-digit" });
}

/** The hint under the controls, with the next and the last summary. */
export function reportHint(s: SupportReportSettings): string {
  let out = "Сводка за 7 дней до выбранного времени. Если окно в это время выключено, она придёт при следующем запуске.";
  if (s.on) out += " Следующая: " + reportDate(s.next) + ".";
  if (s.sent > 0) out += " Последняя: " + reportDate(s.sent) + (s.roomName ? ", в «" + s.roomName + "»" : "") + ".";
  return out;
}
