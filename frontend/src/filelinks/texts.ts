// The texts of file-link cards, the large-file dialog and the shares list: sizes with a decimal
// comma, speeds, the time left, dates, the path, the reasons of a waiting or failed download, the
// running and peer lines, name lists and the preparation line. "Wi‑Fi" keeps its non-breaking hyphen.

/** Sizes with binary units and a decimal comma (the kit's `sizeText` uses a point). */
export function linkSize(bytes: number): string {
  const n = Math.max(0, bytes || 0);
  if (n < 1024) return `${Math.floor(n)} Б`;
  if (n < 2 ** 20) return `${Math.round(n / 1024)} КБ`;
  if (n < 2 ** 30) return `${(n / 2 ** 20).toFixed(1).replace(".", ",")} МБ`;
  return `${(n / 2 ** 30).toFixed(1).replace(".", ",")} ГБ`;
}

export function speedText(bps: number): string {
  return linkSize(bps) + "/с";
}

/** "~12 с", "~5 мин", "~1 ч 1 мин", "~2 ч"; empty without a speed or with nothing left. */
export function timeLeft(left: number, bps: number): string {
  if (!(bps > 0) || !(left > 0)) return "";
  const s = Math.ceil(left / bps);
  if (s < 60) return `~${s} с`;
  const m = Math.ceil(s / 60);
  if (m < 60) return `~${m} мин`;
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return rest ? `~${h} ч ${rest} мин` : `~${h} ч`;
}

const months = [
  "января", "февраля", "марта", "апреля", "мая", "июня",
  "июля", "августа", "сентября", "октября", "ноября", "декабря",
];

/** "20 декабря". */
export function linkDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getDate()} ${months[d.getMonth()]}`;
}

export function pathText(path: string | undefined): string {
  if (path === "direct") return "напрямую по Wi\u2011Fi";
  if (path === "server") return "через сервер";
  return "";
}

const reasons: Record<string, string> = {
  offline: "Отправитель не в сети. Скачаем, когда он появится",
  busy: "Отправитель сейчас занят другими закачками, попробуем чуть позже",
  wifi: "Телефон отправителя раздаёт только по Wi\u2011Fi или на зарядке, попробуем позже",
  member: "Вы больше не участник этой комнаты",
  stopped: "Отправитель остановил раздачу",
  expired: "Срок раздачи закончился",
  changed: "Файл у отправителя изменился или удалён — раздача остановлена",
  unknown: "Отправитель больше не раздаёт этот файл",
  corrupt: "Передача повредилась по дороге",
  hash: "Файл пришёл с ошибкой",
  space: "Не хватает места на диске",
  disk: "Не удалось записать файл на диск",
  links_off: "Владелец сервера выключил большие файлы по ссылке",
};

/** The text of a download's code; empty for no code. */
export function reasonText(code: string | undefined): string {
  if (!code) return "";
  return Object.prototype.hasOwnProperty.call(reasons, code) ? reasons[code] : "Не скачалось";
}

const finalCodes = new Set(["member", "stopped", "expired", "changed", "unknown", "links_off"]);

/** A failure with this code offers no retry. */
export function isFinal(code: string | undefined): boolean {
  return !!code && finalCodes.has(code);
}

export function progressOf(done: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(1, Math.max(0, done) / total);
}

export interface LinkPeer {
  user: string;
  done?: number;
  bps?: number;
  path?: string;
  finished?: boolean;
}

/** The engine's event, as "filelink" brings it. */
export interface LinkEvent {
  offer: string;
  room: number;
  line?: number;
  role: string;
  state: string;
  done?: number;
  total?: number;
  bps?: number;
  path?: string;
  slow?: boolean;
  peers?: LinkPeer[];
  error?: string;
  final?: string;
  retry?: number;
}

export function runningLine(ev: LinkEvent): string {
  const done = ev.done ?? 0;
  const total = ev.total ?? 0;
  const parts = [`${linkSize(done)} из ${linkSize(total)}`];
  if (ev.bps) parts.push(speedText(ev.bps));
  const left = timeLeft(total - done, ev.bps ?? 0);
  if (left) parts.push(left);
  const p = pathText(ev.path);
  if (p) parts.push(p);
  let out = parts.join(" · ");
  if (ev.slow) out += " · идёт звонок, качаю медленнее";
  return out;
}

/** The offering computer's line per downloading peer. */
export function peerLines(ev: LinkEvent): string[] {
  return (ev.peers ?? []).map((p) => {
    if (p.finished) return `${p.user} скачал(а) ✓`;
    const parts = [p.user, `${linkSize(p.done ?? 0)} из ${linkSize(ev.total ?? 0)}`];
    if (p.bps) parts.push(speedText(p.bps));
    const path = pathText(p.path);
    if (path) parts.push(path);
    return parts.join(" · ");
  });
}

/** "a", "a и b", "a, b и c", "a, b, c и ещё 2". */
export function nameList(names: string[]): string {
  if (names.length <= 1) return names[0] ?? "";
  if (names.length <= 3) return names.slice(0, -1).join(", ") + " и " + names[names.length - 1];
  return names.slice(0, 3).join(", ") + " и ещё " + (names.length - 3);
}

/** What LinkCheck gives. */
export interface LinkCheck {
  name: string;
  size: number;
  maxMB?: number;
  tooBig?: boolean;
  allowed?: boolean;
  relay?: boolean;
  support?: boolean;
  old?: string[];
  huge?: boolean;
}

export interface DialogLines {
  lines: string[];
  canSend: boolean;
}

export function dialogLines(c: LinkCheck): DialogLines {
  const first = `${c.name} — ${linkSize(c.size)}.`;
  const limit = c.maxMB ? `Сервер принимает файлы до ${c.maxMB} МБ.` : "";
  if (c.support) return { lines: [first, "В обращениях большие файлы по ссылке недоступны."], canSend: false };
  if (c.huge) return { lines: [first, "Файл больше 64 ГБ: такой по ссылке не отправить."], canSend: false };
  if (!c.allowed) {
    const lines = [first];
    if (limit) lines.push(limit);
    lines.push("Большие файлы по ссылке на этом сервере выключены или сервер ещё не обновлён.");
    return { lines, canSend: false };
  }
  const lines = [limit ? `${first} ${limit}` : first];
  lines.push(
    "Можно отправить по ссылке: файл останется на этом компьютере, участники скачают его с этого компьютера, пока он включён и Velmora открыта или свёрнута в трей.",
  );
  const old = c.old ?? [];
  if (old.length === 1) lines.push(`У ${old[0]} старая версия Velmora: увидит текст вместо кнопки, пока не обновится.`);
  else if (old.length > 1) lines.push(`У ${nameList(old)} старая версия Velmora: увидят текст вместо кнопки, пока не обновятся.`);
  if (!c.relay) lines.push("Передача через сервер выключена: скачать смогут только устройства в одной сети с вами.");
  return { lines, canSend: true };
}

export interface Prep {
  key: string;
  room: number;
  name: string;
  done: number;
  total: number;
}

export function prepLine(p: Prep): string {
  const n = p.total > 0 ? Math.floor((p.done * 100) / p.total) : 0;
  return `Готовлю файл${p.name ? ` «${p.name}»` : ""} для отправки по ссылке… ${n}% `;
}

/** Names longer than 40 characters keep their first 23 and last 16 around "…". */
export function shortName(name: string): string {
  const chars = Array.from(name);
  if (chars.length <= 40) return name;
  return chars.slice(0, 23).join("") + "…" + chars.slice(-16).join("");
}

const archiveRe = /\.(zip|rar|7z|tar|gz|bz2|xz|iso)$/i;

export type LinkIcon = "video" | "image" | "music" | "archive" | "file";

export function linkIcon(kind: string, name: string): LinkIcon {
  if (kind === "video") return "video";
  if (kind === "image") return "image";
  if (kind === "audio") return "music";
  if (archiveRe.test(name)) return "archive";
  return "file";
}
