// Texts of the cloud agents part: the login offered for a new one, an agent's state and the
// hour its link was last used.

export interface CloudAgent {
  name: string;
  linked?: boolean;
  connected?: boolean;
  readOnly?: boolean;
  last_used?: number;
  locked?: boolean;
}

export interface CloudLink {
  agent: string;
  url: string;
  header: string;
}

/** The user's login with "-claude", lower-cased and cut to 32 characters. */
export function defaultCloudLogin(login: string): string {
  return [...(login + "-claude").toLowerCase()].slice(0, 32).join("");
}

export function cloudState(a: CloudAgent): string {
  let s: string;
  if (a.locked) s = "заперт, пока Claude не обратится по ссылке (сервер перезапускался)";
  else if (a.linked && a.connected) s = "подключён";
  else if (a.linked) s = "ссылка есть, нет связи с сервером";
  else s = "ссылка отключена";
  if (a.linked && a.readOnly) s += " · только чтение";
  return s;
}

const two = (n: number) => String(n).padStart(2, "0");

/** "сегодня", "вчера", or the day and month (with the year when it is not this year). */
export function dayWord(d: Date, now: Date): string {
  const same = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  if (same(d, now)) return "сегодня";
  if (same(d, new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1))) return "вчера";
  const date = `${two(d.getDate())}.${two(d.getMonth() + 1)}`;
  return d.getFullYear() === now.getFullYear() ? date : `${date}.${d.getFullYear()}`;
}

/** The last use of a link, to the hour (seconds since the epoch; absent or 0 for never). */
export function lastUseText(lastUsed: number | undefined, now: number): string {
  if (!lastUsed) return "ссылкой ещё не пользовались";
  const d = new Date(lastUsed * 1000);
  const h = d.getHours();
  return `ссылкой пользовались ${dayWord(d, new Date(now))}, ${h}:00–${(h + 1) % 24}:00`;
}
