// One line of the call-log list: when, which version, how long, and how it ended, read from the
// log's name and its first and last journal lines.

export interface CallLogInfo {
  name: string;
  size?: number;
  modified?: number;
  first?: string;
  last?: string;
}

function parse(line: string | undefined): Record<string, unknown> {
  if (!line) return {};
  try {
    const v = JSON.parse(line);
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

export function logEntryText(name: string, first?: string, last?: string): string {
  const parts: string[] = [];
  const m = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})/.exec(name);
  parts.push(m ? `${m[3]}.${m[2]}.${m[1]} ${m[4]}:${m[5]}` : name);
  const a = parse(first);
  const b = parse(last);
  if (a.ev === "app" && typeof a.version === "string") parts.push(a.version);
  if (typeof a.t === "number" && typeof b.t === "number" && b.t > a.t) {
    const s = Math.floor((b.t - a.t) / 1000);
    parts.push(`${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`);
  }
  if (b.ev === "end" && typeof b.reason === "string") parts.push(b.reason === "network" ? "обрыв связи" : "завершён");
  else parts.push("не закончен");
  return parts.join(" · ");
}
