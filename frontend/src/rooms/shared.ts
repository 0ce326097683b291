// The shared-materials lists: the item record, the search filter, the four orders and the month
// headings, kept apart from the screens so they can be checked on their own.

export type SharedTab = "media" | "files" | "links";

export interface SharedItem {
  line: number;
  t: number;
  from: string;
  kind: string;
  name?: string;
  size?: number;
  mime?: string;
  duration?: number;
  cached?: boolean;
  url?: string;
  text?: string;
}

export type Order = "new" | "old" | "name" | "size";

export const ORDERS: { value: Order; label: string }[] = [
  { value: "new", label: "Сначала новые" },
  { value: "old", label: "Сначала старые" },
  { value: "name", label: "По имени" },
  { value: "size", label: "По размеру" },
];

export function ordersOf(tab: SharedTab): Order[] {
  return tab === "links" ? ["new", "old", "name"] : ["new", "old", "name", "size"];
}

// Russian has no locale-specific case rules, so the plain lower-casing is the Russian one (and fast).
const fold = (s: string) => s.toLowerCase().replace(/ё/g, "е");

// Each item's folded text is made once: a long list is filtered again on every keystroke.
const folded = new WeakMap<SharedItem, string>();

function haystack(it: SharedItem): string {
  let h = folded.get(it);
  if (h === undefined) {
    h = fold([it.name ?? "", it.url ?? "", it.text ?? "", it.from].join(" "));
    folded.set(it, h);
  }
  return h;
}

/** Folds the items' search text ahead of the first keystroke. */
export function prepareSearch(items: SharedItem[]): void {
  for (const it of items) haystack(it);
}

/** The items whose name, address, text and author together hold every word of the query. */
export function filterItems(items: SharedItem[], query: string): SharedItem[] {
  const words = fold(query).split(/\s+/).filter(Boolean);
  if (words.length === 0) return items;
  return items.filter((it) => {
    const hay = haystack(it);
    return words.every((w) => hay.includes(w));
  });
}

const collator = new Intl.Collator("ru", { numeric: true, sensitivity: "base" });

const newer = (a: SharedItem, b: SharedItem) => b.t - a.t || b.line - a.line;

/** A sorted copy; "old" is the exact reverse of "new", the others fall back to "new" on ties. */
export function sortItems(items: SharedItem[], order: Order): SharedItem[] {
  const out = items.slice();
  switch (order) {
    case "old":
      return out.sort(newer).reverse();
    case "name":
      return out.sort((a, b) => collator.compare(a.name || a.url || "", b.name || b.url || "") || newer(a, b));
    case "size":
      return out.sort((a, b) => (b.size ?? 0) - (a.size ?? 0) || newer(a, b));
    default:
      return out.sort(newer);
  }
}

const monthFormat = new Intl.DateTimeFormat("ru", { month: "long", year: "numeric" });

/** "Март 2025": the month's name and the year, capitalised, without the year abbreviation. */
export function monthTitle(t: number): string {
  const s = monthFormat.format(new Date(t)).replace(/\s*г\.?$/u, "");
  return s.charAt(0).toLocaleUpperCase("ru") + s.slice(1);
}

export interface MonthGroup {
  title: string;
  items: SharedItem[];
}

const months = new WeakMap<SharedItem, number>();

/** Year × 12 + month of the item's time in the local zone, computed once per item. */
function monthKey(it: SharedItem): number {
  let k = months.get(it);
  if (k === undefined) {
    const d = new Date(it.t);
    k = d.getFullYear() * 12 + d.getMonth();
    months.set(it, k);
  }
  return k;
}

/** Consecutive items of one month under one heading; orders other than by date get one untitled group. */
export function groupByMonth(items: SharedItem[], order: Order): MonthGroup[] {
  if (order !== "new" && order !== "old") return items.length ? [{ title: "", items }] : [];
  const out: MonthGroup[] = [];
  let key = -1;
  for (const it of items) {
    const k = monthKey(it);
    if (k !== key || out.length === 0) {
      out.push({ title: monthTitle(it.t), items: [] });
      key = k;
    }
    out[out.length - 1].items.push(it);
  }
  return out;
}

/** The host of an address without a leading "www.", or the address when it does not parse. */
export function hostOf(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./i, "");
  } catch {
    return url;
  }
}

/** Minutes and seconds, or hours, minutes and seconds, of a duration in milliseconds. */
export function durationText(ms: number | undefined): string {
  const s = Math.round((ms ?? 0) / 1000);
  const two = (n: number) => String(n).padStart(2, "0");
  if (s >= 3600) return `${Math.floor(s / 3600)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
  return `${Math.floor(s / 60)}:${two(s % 60)}`;
}

export const emptyTitles: Record<SharedTab, string> = {
  media: "Фото и видео пока нет",
  files: "Файлов пока нет",
  links: "Ссылок пока нет",
};
