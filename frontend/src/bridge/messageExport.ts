// Copying, sharing and opening messages' contents through the operating system, for the message
// actions of the conversation screens. Each operation gives the text to show as a notice.
import { call, copyText } from "./host";
import { windowHost, type ExportCaps } from "./windowHost";

export interface ExportLine {
  id?: number;
  t: number;
  from: string;
  text?: string;
  file?: { name: string } | null;
  deleted?: boolean;
  failed?: boolean;
}

const two = (n: number) => String(n).padStart(2, "0");

function stamp(t: number): string {
  const d = new Date(t);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The messages that take part, ordered by time and then id. */
export function exportable(lines: ExportLine[]): ExportLine[] {
  return lines
    .filter((l) => !l.deleted && !l.failed && !!l.id && (!!l.text || !!l.file))
    .sort((a, b) => a.t - b.t || (a.id ?? 0) - (b.id ?? 0));
}

export function exportText(lines: ExportLine[]): string {
  if (lines.length === 1) return lines[0].text ?? "";
  return lines
    .map((l) => {
      const parts = [`${l.from}, ${stamp(l.t)}`];
      if (l.file) parts.push("📎 " + l.file.name);
      if (l.text) parts.push(l.text);
      return parts.join("\n");
    })
    .join("\n\n");
}

async function exportedPaths(lines: ExportLine[]): Promise<string[]> {
  const out: string[] = [];
  for (const l of lines) if (l.file) out.push(await call<string>("App", "Exported", l.id));
  return out;
}

async function copyOrFail(text: string): Promise<void> {
  let ok = false;
  try {
    ok = await copyText(text);
  } catch {
    ok = false;
  }
  if (!ok) throw new Error("не удалось скопировать текст");
}

export async function copyMessages(selection: ExportLine[], caps: ExportCaps = windowHost.caps.get()): Promise<string> {
  const lines = exportable(selection);
  const text = exportText(lines);
  if (lines.some((l) => l.file) && caps.copyFiles) {
    const paths = await exportedPaths(lines);
    await call("System", "CopyFiles", paths, text);
    return "Скопировано: вставьте в папку, письмо или другую программу";
  }
  await copyOrFail(text);
  return lines.length > 1 ? "Сообщения скопированы" : "Текст скопирован";
}

export async function shareMessages(selection: ExportLine[], caps: ExportCaps = windowHost.caps.get()): Promise<string> {
  const lines = exportable(selection);
  const text = exportText(lines);
  const withFiles = lines.some((l) => l.file);
  if (!withFiles && !caps.shareText) {
    await copyOrFail(text);
    return "Текст скопирован";
  }
  const paths = await exportedPaths(lines);
  await call("System", "ShareFiles", paths, caps.shareText ? text : "");
  if (caps.shareText) return "";
  if (text !== "") {
    try {
      await copyText(text);
    } catch {
      /* the files went; the text copy is a courtesy */
    }
  }
  return "Текст сообщений скопирован: вставьте его рядом с файлами";
}

export async function openMessageFile(line: ExportLine, withChoice = false): Promise<void> {
  const path = await call<string>("App", "Exported", line.id);
  await call("System", withChoice ? "OpenFileWith" : "OpenFile", path);
}
