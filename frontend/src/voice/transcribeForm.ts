// The server transcription tab's form: the records it shows, the limit rows and their checks,
// the languages, the change test and the patch a save sends, and the minute and money texts.
import { providerName } from "./store";

export interface TranscribeView {
  provider: string;
  fallback: string;
  models: Record<string, string>;
  key_tails: Record<string, string>;
  user_minutes_day: number;
  server_minutes_day: number;
  monthly_usd: number;
  long_minutes: number;
  language: string;
  configured: boolean;
  providers: string[];
  [k: string]: unknown;
}

export interface Tally {
  seconds: number;
  cost: number;
  requests: number;
  failed: number;
  providers?: Record<string, Tally>;
}

export interface LastError {
  text?: string;
  time?: number;
}

export interface UsageSummary {
  today: Tally;
  month: Tally;
  month_key?: string;
  errors?: Record<string, LastError>;
}

export interface ServerTranscription {
  available: boolean;
  configured: boolean;
  provider?: string;
  fallback?: string;
  adminsOnly: boolean;
  canAdmin: boolean;
  config?: TranscribeView;
  usage?: UsageSummary;
  error?: string;
}

export type Patch = Partial<{
  provider: string;
  fallback: string;
  models: Record<string, string>;
  keys: Record<string, string>;
  user_minutes_day: number;
  server_minutes_day: number;
  monthly_usd: number;
  long_minutes: number;
  language: string;
}>;

export const PROVIDERS = ["openrouter", "gemini"];

export type LimitKey = "user_minutes_day" | "server_minutes_day" | "monthly_usd" | "long_minutes";

export const LIMITS: { key: LimitKey; label: string; min: number; max: number; whole: boolean }[] = [
  { key: "user_minutes_day", label: "Минут звука на человека в день", min: 1, max: 100000, whole: true },
  { key: "server_minutes_day", label: "Минут звука на весь сервер в день", min: 1, max: 1000000, whole: true },
  { key: "monthly_usd", label: "Предел расходов в месяц, $", min: 0, max: 100000, whole: false },
  { key: "long_minutes", label: "Записи длиннее (минут) — только в Gemini", min: 1, max: 15, whole: true },
];

export const LANGUAGES: [string, string][] = [
  ["ru", "Русский"], ["en", "English"], ["uz", "Oʻzbekcha"], ["uk", "Українська"], ["kk", "Қазақша"], ["ky", "Кыргызча"],
  ["tg", "Тоҷикӣ"], ["be", "Беларуская"], ["de", "Deutsch"], ["es", "Español"], ["fr", "Français"], ["it", "Italiano"],
  ["tr", "Türkçe"], ["he", "עברית"], ["ka", "ქართული"], ["hy", "Հայերեն"], ["az", "Azərbaycanca"], ["pl", "Polski"],
  ["auto", "Определять автоматически"],
];

/** The language choices; a configured code the list lacks comes just before the last entry. */
export function languageOptions(configured: string): [string, string][] {
  if (!configured || LANGUAGES.some(([c]) => c === configured)) return LANGUAGES;
  return [...LANGUAGES.slice(0, -1), [configured, configured], LANGUAGES[LANGUAGES.length - 1]];
}

/** The fallback choices: none, then every provider but the main one. */
export function fallbackOptions(main: string): string[] {
  return ["", ...PROVIDERS.filter((p) => p !== main)];
}

/** A limit field's value, or the error naming the row and its range. */
export function checkLimit(key: LimitKey, text: string): { value: number } | { error: string } {
  const row = LIMITS.find((l) => l.key === key)!;
  const t = text.trim().replace(",", ".");
  const n = /^-?\d+(\.\d+)?$/.test(t) ? Number(t) : NaN;
  if (!Number.isFinite(n) || (row.whole && !Number.isInteger(n)) || n < row.min || n > row.max)
    return { error: `${row.label}: от ${row.min} до ${row.max}` };
  return { value: n };
}

export interface TranscribeForm {
  provider: string;
  fallback: string;
  language: string;
  models: Record<string, string>;
  limits: Record<LimitKey, string>;
}

const configLanguage = (c: TranscribeView) => c.language || "ru";

export function formOf(c: TranscribeView): TranscribeForm {
  return {
    provider: c.provider ?? "",
    fallback: c.fallback ?? "",
    language: configLanguage(c),
    models: Object.fromEntries(PROVIDERS.map((p) => [p, c.models?.[p] ?? ""])),
    limits: Object.fromEntries(LIMITS.map((l) => [l.key, String(c[l.key] ?? "")])) as Record<LimitKey, string>,
  };
}

export function hasChanges(f: TranscribeForm, c: TranscribeView): boolean {
  return (
    f.provider !== (c.provider ?? "") ||
    f.fallback !== (c.fallback ?? "") ||
    f.language !== configLanguage(c) ||
    PROVIDERS.some((p) => (f.models[p] ?? "") !== (c.models?.[p] ?? "")) ||
    LIMITS.some((l) => f.limits[l.key].trim() !== String(c[l.key] ?? ""))
  );
}

/** The patch of what changed, or the first limit error (then nothing is sent). */
export function buildPatch(f: TranscribeForm, c: TranscribeView): { patch: Patch } | { error: string } {
  const patch: Patch = {};
  if (f.provider !== (c.provider ?? "")) patch.provider = f.provider;
  if (f.fallback !== (c.fallback ?? "")) patch.fallback = f.fallback;
  if (f.language !== configLanguage(c)) patch.language = f.language;
  for (const p of PROVIDERS)
    if ((f.models[p] ?? "") !== (c.models?.[p] ?? "")) patch.models = { ...patch.models, [p]: (f.models[p] ?? "").trim() };
  for (const l of LIMITS) {
    if (f.limits[l.key].trim() === String(c[l.key] ?? "")) continue;
    const r = checkLimit(l.key, f.limits[l.key]);
    if ("error" in r) return r;
    patch[l.key] = r.value;
  }
  return { patch };
}

const comma = (s: string) => s.replace(".", ",");

/** Minutes of audio: whole from 600 s (10 minutes) on, one decimal below. */
export function minutesText(seconds: number): string {
  const m = (seconds || 0) / 60;
  return comma(seconds >= 600 ? String(Math.round(m)) : m.toFixed(1));
}

/** Dollars: two decimals from $1 on, four below. */
export function moneyText(usd: number): string {
  const v = usd || 0;
  return "$" + comma(v.toFixed(v >= 1 ? 2 : 4));
}

/** A time as day, short month, hours and minutes; seconds and milliseconds since 1970 both read. */
export function errorTime(t: number | undefined): string {
  if (typeof t !== "number" || !Number.isFinite(t) || t <= 0) return "";
  const d = new Date(t < 1e12 ? t * 1000 : t);
  return d.toLocaleString("ru-RU", { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });
}

/** "12 запросов, 3,5 мин, $0,0120" with the failures when some failed. */
export function tallyText(t: Tally | undefined): string {
  const x = t ?? { seconds: 0, cost: 0, requests: 0, failed: 0 };
  return `${x.requests ?? 0} запросов, ${minutesText(x.seconds)} мин, ${moneyText(x.cost)}` + (x.failed > 0 ? ", ошибок " + x.failed : "");
}

export const keyForm: Record<string, string> = { openrouter: "sk-or-v1-…", gemini: "AIza… или AQ.…" };

export const shownName = providerName;
