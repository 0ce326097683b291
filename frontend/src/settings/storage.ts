// The texts and rows of the storage and shares sections: the cache's rows by kind and by room, the
// cleared line, and one share's line.
import { sizeText } from "../kit/format";
import { linkDate, linkSize } from "../filelinks/texts";

export interface CacheStats {
  total: number;
  files: number;
  kinds?: Record<string, number>;
  rooms?: { room: number; name: string; bytes: number }[];
}

export const kindLabels: [string, string][] = [
  ["image", "Фото"],
  ["video", "Видео"],
  ["audio", "Аудио"],
  ["file", "Другие файлы"],
  ["thumb", "Миниатюры"],
];

export interface CacheRow {
  room: number;
  kind: string;
  label: string;
  bytes: number;
}

/** One row per kind that holds bytes, in the fixed order. */
export function kindRows(s: CacheStats): CacheRow[] {
  return kindLabels
    .filter(([k]) => (s.kinds?.[k] ?? 0) > 0)
    .map(([k, label]) => ({ room: 0, kind: k, label, bytes: s.kinds![k] }));
}

/** The first eight rooms, only when more than one room holds media. */
export function roomRows(s: CacheStats): CacheRow[] {
  const rooms = (s.rooms ?? []).filter((r) => r.bytes > 0);
  if (rooms.length < 2) return [];
  return rooms.slice(0, 8).map((r) => ({ room: r.room, kind: "", label: "#" + r.name, bytes: r.bytes }));
}

/** "N на этом устройстве, файлов: M" without the bold part's markup. */
export function cacheTotal(s: CacheStats): { total: string; rest: string } {
  return { total: sizeText(s.total), rest: " на этом устройстве" + (s.files > 0 ? ", файлов: " + s.files : "") };
}

export function clearedLine(label: string, freed: number): string {
  return `${label}: освобождено ${sizeText(freed)}`;
}

export interface LinkShare {
  offer: string;
  room: number;
  roomName?: string;
  line?: number;
  name: string;
  size: number;
  expires: number;
  state: string;
  downloaded?: number;
  fetching?: number;
}

const stateLabels: Record<string, string> = {
  stopped: "остановлена",
  expired: "срок закончился",
  broken: "файл изменился или удалён",
};

export function shareLine(s: LinkShare): string {
  const parts = [linkSize(s.size)];
  if (s.roomName) parts.push(s.roomName);
  parts.push(s.state === "serving" ? "до " + linkDate(s.expires) : (stateLabels[s.state] ?? s.state));
  const people: string[] = [];
  if (s.downloaded) people.push("скачали: " + s.downloaded);
  if (s.fetching) people.push("качают: " + s.fetching);
  if (people.length) parts.push(people.join(", "));
  return parts.join(" · ");
}
