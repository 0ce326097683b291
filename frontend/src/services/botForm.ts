// The Ambrik section's form: the records the back end gives, the three limits and their checks,
// the change test and the patch a save sends, and the usage texts.
import { moneyText } from "../voice/transcribeForm";

export { moneyText };

export interface BotView {
  key_tail: string;
  model: string;
  default_model: string;
  prompt: string;
  default_prompt: string;
  max_tokens: number;
  voice: boolean;
  user_day: number;
  server_day: number;
  monthly_usd: number;
  allow_training: boolean;
  web: boolean;
  configured: boolean;
}

export interface Tally {
  questions: number;
  failed?: number;
  in_tokens?: number;
  out_tokens?: number;
  usd: number;
}

export interface BotUsage {
  today: Tally;
  month: Tally;
  rooms?: { id: number; name: string; use: Tally }[];
  lastError?: { time: number; error: string };
}

export interface ServerBot {
  available: boolean;
  configured: boolean;
  login?: string;
  model?: string;
  voice: boolean;
  canAdmin: boolean;
  config?: BotView;
  usage?: BotUsage;
  error?: string;
}

export type BotPatch = Partial<{
  key: string;
  model: string;
  prompt: string;
  max_tokens: number;
  voice: boolean;
  user_day: number;
  server_day: number;
  monthly_usd: number;
  allow_training: boolean;
  web: boolean;
}>;

export type LimitKey = "user_day" | "server_day" | "monthly_usd";

export const LIMITS: { key: LimitKey; label: string; max: number; decimal: boolean }[] = [
  { key: "user_day", label: "Вопросов на человека в день", max: 100000, decimal: false },
  { key: "server_day", label: "Вопросов на весь сервер в день", max: 1000000, decimal: false },
  { key: "monthly_usd", label: "Предел расходов в месяц, $", max: 100000, decimal: true },
];

/** The limit text as a number (its first comma read as a decimal point). */
const limitNumber = (text: string) => text.trim().replace(",", ".");

/** A limit field's value: -1, or above 0 up to the row's largest value, whole unless decimal. */
export function checkLimit(key: LimitKey, text: string): { value: number } | { error: string } {
  const row = LIMITS.find((l) => l.key === key)!;
  const t = limitNumber(text);
  const n = /^-?\d+(\.\d+)?$/.test(t) ? Number(t) : NaN;
  const fits = Number.isFinite(n) && (row.decimal || Number.isInteger(n)) && (n === -1 || (n > 0 && n <= row.max));
  return fits ? { value: n } : { error: `${row.label}: от 1 до ${row.max}, или -1 — без лимита` };
}

export interface BotForm {
  model: string;
  prompt: string;
  maxTokens: string;
  voice: boolean;
  allowTraining: boolean;
  web: boolean;
  limits: Record<LimitKey, string>;
}

export function botFormOf(c: BotView): BotForm {
  return {
    model: c.model ?? "",
    prompt: c.prompt ?? "",
    maxTokens: String(c.max_tokens ?? ""),
    voice: !!c.voice,
    allowTraining: !!c.allow_training,
    web: !!c.web,
    limits: Object.fromEntries(LIMITS.map((l) => [l.key, String(c[l.key] ?? "").replace(".", ",")])) as Record<LimitKey, string>,
  };
}

const limitChanged = (f: BotForm, c: BotView, k: LimitKey) => limitNumber(f.limits[k]) !== String(c[k] ?? "");

export function botChanged(f: BotForm, c: BotView): boolean {
  return (
    f.model !== (c.model ?? "") ||
    f.maxTokens.trim() !== String(c.max_tokens ?? "") ||
    f.prompt.trim() !== (c.prompt ?? "").trim() ||
    f.voice !== !!c.voice ||
    f.allowTraining !== !!c.allow_training ||
    f.web !== !!c.web ||
    LIMITS.some((l) => limitChanged(f, c, l.key))
  );
}

/** The patch of what changed, or the first error (then nothing is sent). */
export function botPatch(f: BotForm, c: BotView): { patch: BotPatch } | { error: string } {
  const patch: BotPatch = {};
  if (f.model.trim() !== (c.model ?? "")) patch.model = f.model.trim();
  if (f.prompt.trim() !== (c.prompt ?? "").trim()) {
    if (!f.prompt.trim()) return { error: "Системный промпт пуст: верните текст по умолчанию кнопкой «Вернуть как было»" };
    patch.prompt = f.prompt.trim();
  }
  if (f.maxTokens.trim() !== String(c.max_tokens ?? "")) {
    const t = f.maxTokens.trim();
    const n = /^\d+$/.test(t) ? Number(t) : NaN;
    if (!(n >= 50 && n <= 4000)) return { error: "Длина ответа: от 50 до 4000 токенов" };
    patch.max_tokens = n;
  }
  if (f.voice !== !!c.voice) patch.voice = f.voice;
  if (f.allowTraining !== !!c.allow_training) patch.allow_training = f.allowTraining;
  if (f.web !== !!c.web) patch.web = f.web;
  for (const l of LIMITS) {
    if (!limitChanged(f, c, l.key)) continue;
    const r = checkLimit(l.key, f.limits[l.key]);
    if ("error" in r) return r;
    patch[l.key] = r.value;
  }
  return { patch };
}

/** Token counts grouped the Russian way ("12 345"). */
export const grouped = (n: number) => (n || 0).toLocaleString("ru-RU", { useGrouping: true, maximumFractionDigits: 0 });

/** "12 вопросов, 3 400 токенов, $0,0120", with the failures when some failed. */
export function tallyText(t: Tally | undefined): string {
  const x = t ?? { questions: 0, usd: 0 };
  const tokens = (x.in_tokens ?? 0) + (x.out_tokens ?? 0);
  return `${x.questions ?? 0} вопросов, ${grouped(tokens)} токенов, ${moneyText(x.usd)}` + ((x.failed ?? 0) > 0 ? ", ошибок " + x.failed : "");
}

/** A limit as the usage lines show it. */
export function limitText(key: LimitKey, v: number): string {
  if (v === -1) return "без лимита";
  return key === "monthly_usd" ? moneyText(v) : String(v);
}

/** The usage's error date: day, short month, hours and minutes. */
export function errorDate(t: number): string {
  return new Date(t).toLocaleString("ru-RU", { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });
}
