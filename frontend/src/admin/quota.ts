// The quota field of a user: empty or "default" is the server's default (0); otherwise a whole
// number of megabytes.

export const quotaError = "Квота: целое число мегабайт или пусто для значения по умолчанию";

export function parseQuota(text: string): number | undefined {
  const t = text.trim();
  if (t === "" || t === "default") return 0;
  if (!/^\d+$/.test(t)) return undefined;
  const n = Number(t);
  return Number.isSafeInteger(n) ? n : undefined;
}
