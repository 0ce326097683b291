// The room list's rules as pure steps: folders and their counters, search matching with "ё" read
// as "е", the pinned and other groups in order, row times, previews and accessible labels.
import type { Folder } from "../frame/rooms";
import { clip } from "./data";
import { fold, markRuns, type Run } from "../search/words";
import type { Room } from "./types";

export const folderTitles: [Folder, string][] = [
  ["all", "Все"],
  ["unread", "Непрочитанные"],
  ["mentions", "Упоминания"],
  ["agents", "Агенты"],
];

export function inFolder(r: Room, f: Folder): boolean {
  switch (f) {
    case "unread":
      return !r.archived && r.unread > 0;
    case "mentions":
      return r.mentions > 0;
    case "agents":
      return !r.archived && (r.members ?? []).some((m) => m.agent);
    case "archive":
      return !!r.archived;
    default:
      return !r.archived;
  }
}

const counts = (r: Room) => r.mentions > 0 || (r.unread > 0 && !r.muted);

export function folderCount(rooms: Room[], f: Folder): number {
  return rooms.filter((r) => counts(r) && inFolder(r, f)).length;
}

export const norm = fold;

export interface Query {
  text: string;
  roomsOnly: boolean;
}

export function parseQuery(q: string): Query {
  const t = q.trim();
  if (t.startsWith("#")) return { text: norm(t.slice(1)), roomsOnly: true };
  if (t.startsWith("@")) return { text: norm(t.slice(1)), roomsOnly: false };
  return { text: norm(t), roomsOnly: false };
}

/** Members whose names hold the query (none for a "#" query). */
export function memberHits(r: Room, q: Query): string[] {
  if (q.roomsOnly || q.text === "") return [];
  return (r.members ?? []).map((m) => m.name).filter((n) => norm(n).includes(q.text));
}

export function matches(r: Room, q: Query): boolean {
  if (norm(r.name).includes(q.text)) return true;
  return memberHits(r, q).length > 0;
}

const collator = new Intl.Collator("ru");

export interface Listed {
  pinned: Room[];
  others: Room[];
}

export function listRooms(rooms: Room[], folder: Folder, search: string): Listed {
  const q = parseQuery(search);
  const chosen = search.trim() === "" ? rooms.filter((r) => inFolder(r, folder)) : rooms.filter((r) => matches(r, q));
  const pinned = chosen.filter((r) => r.pinned && !r.archived);
  const others = chosen.filter((r) => !(r.pinned && !r.archived));
  pinned.sort((a, b) => {
    const pa = a.pinOrder > 0 ? a.pinOrder : Infinity;
    const pb = b.pinOrder > 0 ? b.pinOrder : Infinity;
    return pa !== pb ? (pa < pb ? -1 : 1) : collator.compare(a.name, b.name);
  });
  others.sort((a, b) => (b.last?.t ?? 0) - (a.last?.t ?? 0) || collator.compare(a.name, b.name));
  return { pinned, others };
}

/** The dragged room moved to the target's place among the pinned rooms. */
export function reorderPins(pinned: number[], dragged: number, target: number): number[] {
  if (dragged === target) return pinned;
  const rest = pinned.filter((id) => id !== dragged);
  const at = rest.indexOf(target);
  const from = pinned.indexOf(dragged);
  const to = pinned.indexOf(target);
  // Dropped on a row further down, the room goes after it; further up, before it.
  rest.splice(from < to ? at + 1 : at, 0, dragged);
  return rest;
}

const startOfDay = (t: number) => {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};

const weekday = new Intl.DateTimeFormat("ru-RU", { weekday: "short" });
const dayMonth = new Intl.DateTimeFormat("ru-RU", { day: "numeric", month: "short" });
const two = (n: number) => String(n).padStart(2, "0");

export function rowTime(t: number, now: number = Date.now()): string {
  if (!t) return "";
  const d = new Date(t);
  const days = Math.round((startOfDay(now) - startOfDay(t)) / 86400000);
  if (days <= 0) return `${two(d.getHours())}:${two(d.getMinutes())}`;
  if (days <= 6) return weekday.format(d).replace(/\./g, "");
  if (d.getFullYear() === new Date(now).getFullYear()) return dayMonth.format(d).replace(/\./g, "");
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${two(d.getFullYear() % 100)}`;
}

export interface RowPreview {
  prefix: string;
  text: string;
  draft: boolean;
}

export function rowPreview(r: Room, me: string, hits: string[]): RowPreview {
  if (hits.length > 0) return { prefix: "", text: "участник: " + hits.join(", "), draft: false };
  if (r.draft) return { prefix: "Черновик:", text: r.draft, draft: true };
  const l = r.last;
  if (!l) return { prefix: "", text: r.readOnly ? "комната закрыта" : "пусто", draft: false };
  const prefix = l.own || l.from === me ? "Вы:" : (l.from ?? "") + ":";
  // A row names an attachment alone: its caption would crowd the name out of one line.
  let text: string;
  // A line deleted for everybody keeps its place as the newest one but has no text left.
  if (l.deleted) text = "Сообщение удалено";
  else if (l.failed) text = "не удалось расшифровать";
  else if (l.link) text = "📦 " + String(l.link.name ?? "");
  else if (l.file) text = l.file.voice ? "🎤 Голосовое сообщение" : "📄 " + l.file.name;
  else text = clip(l.text ?? "", 200);
  return { prefix, text, draft: false };
}

export interface SendMark {
  kind: "failed" | "unknown" | "sending" | "sent";
  text: string;
  title: string;
}

export function sendMark(r: Room, me: string): SendMark | undefined {
  const l = r.last;
  if (!l || r.draft || !(l.own || l.from === me)) return undefined;
  switch (l.status) {
    case "failed":
      return { kind: "failed", text: "не отправлено", title: "Не отправлено" };
    case "unknown":
      return { kind: "unknown", text: "?", title: "Результат отправки неизвестен" };
    case "sending":
      return { kind: "sending", text: "…", title: "Отправляется" };
    case "queued":
      return { kind: "sending", text: "…", title: "В очереди: уйдёт, когда появится связь" };
    default:
      return { kind: "sent", text: "принято сервером", title: "Принято сервером" };
  }
}

export function rowLabel(r: Room, alerted: boolean): string {
  const parts = [r.name];
  if (r.pinned) parts.push("закреплена");
  if (r.muted) parts.push("без звука");
  if (r.readOnly) parts.push("только чтение");
  if (alerted) parts.push("сменился ключ участника");
  if (r.draft) parts.push("есть черновик");
  if (r.unread > 0) parts.push("непрочитанных: " + r.unread);
  if (r.mentions > 0) parts.push("есть упоминание");
  return parts.join(", ");
}

/** The name cut into plain and highlighted parts: the whole query (a leading "#" left out) is marked. */
export function highlightParts(name: string, search: string): Run[] {
  const q = fold(search.trim().replace(/^#/, ""));
  return markRuns(name, q ? [q] : []);
}
