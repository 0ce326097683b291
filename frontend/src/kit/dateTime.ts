// Dates with times in Russian style: day, month, four-digit year, hours and minutes.

const two = (n: number) => String(n).padStart(2, "0");

/** "27.12.2026, 14:05"; "—" for none. */
export function dateTime(t: number | undefined | null): string {
  if (!t) return "—";
  const d = new Date(t);
  if (Number.isNaN(d.getTime())) return "—";
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}
