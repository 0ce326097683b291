// The conversation screens' one way to the program: bound calls with the fallbacks for older back
// ends, send keys, the failure classes of sending, line previews, readers, the local reaction toggle,
// and the routing of jump requests and incoming files to the room they belong to.
import { call, has } from "../bridge/host";
import { pendingJump } from "../frame/screens";
import type { Draft, DraftFile, LineView, ReactionView, Receipt, RoomPage } from "./types";

export const PAGE = 150;
/** The newest id an `Older` call can start from when `Newer` or `HistoryAround` is missing. */
const NEWEST = Number.MAX_SAFE_INTEGER;
const ALL = 1048576;

const list = (v: unknown): LineView[] => (Array.isArray(v) ? (v as LineView[]) : []);

export const emptyDraft = (): Draft => ({ text: "", cursor: 0, replyTo: 0, files: [] });

export function draftIsEmpty(d: Draft): boolean {
  return d.text.trim() === "" && !d.replyTo && d.files.length === 0;
}

/** Only the six fields the program knows, and only files with a path. */
export function cleanFiles(files: Partial<DraftFile>[]): DraftFile[] {
  return files
    .filter((f) => typeof f.path === "string" && f.path !== "")
    .map((f) => ({
      path: f.path as string,
      name: String(f.name ?? ""),
      size: Number(f.size ?? 0) || 0,
      caption: String(f.caption ?? ""),
      temp: !!f.temp,
      original: !!f.original,
    }));
}

export function mergeDraft(raw: unknown): Draft {
  const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const d = emptyDraft();
  if (typeof r.text === "string") d.text = r.text;
  if (typeof r.cursor === "number" && r.cursor > 0) d.cursor = r.cursor;
  if (typeof r.replyTo === "number" && r.replyTo > 0) d.replyTo = r.replyTo;
  if (Array.isArray(r.files)) d.files = cleanFiles(r.files as Partial<DraftFile>[]);
  return d;
}

// Send keys: unique per page and time, so a retried call is never queued twice.
let sendCounter = 0;
export function newSendKey(now: number = Date.now()): string {
  sendCounter += 1;
  return `l-${now.toString(36)}-${sendCounter.toString(36)}`;
}

const failedMarks = [
  "нет связи с сервером",
  "слишком длинное",
  "недостаточно прав",
  "агенты запрещены",
  "превышена квота",
  "слишком много попыток",
  "слишком много сообщений подряд",
  "кончилось место для сообщений",
  "сервер отклонил",
  "сервер не принял",
  "сервер недоступен",
  "ошибка сервера",
  "не найдено",
  "unknown room",
];

/** "failed" when the message surely did not go out; "unknown" when it may have arrived. */
export function failureClass(error: string): "failed" | "unknown" {
  const t = error.toLowerCase();
  return failedMarks.some((m) => t.includes(m)) ? "failed" : "unknown";
}

/** The longest text one message or edit carries, in UTF-8 bytes, and what the program says past it. */
export const TEXT_LIMIT = 32768;
export const TOO_LONG = "сообщение слишком длинное (больше 32 КБ)";
const utf8 = new TextEncoder();

/** Whether the trimmed text is over the limit; the program would refuse it after the field was cleared. */
export function tooLong(text: string): boolean {
  const t = text.trim();
  // Three bytes at most per UTF-16 unit: short texts need no encoding.
  return t.length * 3 > TEXT_LIMIT && utf8.encode(t).length > TEXT_LIMIT;
}

const problemWords: Record<string, string> = { queued: "в очереди", unknown: "результат неизвестен", failed: "не отправлено" };

/**
 * The line under an own message that did not surely go out: the state word, then the outbox note
 * or the send error. A stall leaves neither, and then the word stands alone.
 */
export function problemText(line: Pick<LineView, "status" | "note" | "error">): string {
  const word = problemWords[line.status ?? ""] ?? "";
  const reason = (line.note || line.error || "").trim();
  return reason ? word + ": " + reason : word;
}

/** White space collapsed, ends trimmed, and at most `width` characters with "…" at a cut. */
export function clip(text: string, width: number): string {
  const flat = text.replace(/\s+/gu, " ").trim();
  const chars = [...flat];
  if (chars.length <= width) return flat;
  return chars.slice(0, width - 1).join("") + "…";
}

export function linePreview(line: Pick<LineView, "text" | "file" | "link">, width = 90): string {
  let s: string;
  const text = line.text ?? "";
  if (line.link) s = "📦 " + String(line.link.name ?? "");
  else if (line.file) {
    s = line.file.voice ? "🎤 Голосовое сообщение" : "📄 " + line.file.name;
    if (text.trim() !== "") s += " · " + text;
  } else s = text;
  return clip(s, width);
}

/** Names of the receipts that reach the line. */
export function readersOf(receipts: Receipt[], id: number): string[] {
  if (!id) return [];
  return receipts.filter((r) => r.upTo >= id).map((r) => r.name);
}

/** The user's reaction switched before the program answers. */
export function toggleReaction(list: ReactionView[] | undefined, emoji: string, me: string): ReactionView[] {
  const out = (list ?? []).map((r) => ({ ...r, users: [...r.users] }));
  const i = out.findIndex((r) => r.emoji === emoji);
  if (i < 0) return [...out, { emoji, count: 1, mine: true, users: [me] }];
  const r = out[i];
  if (r.mine) {
    r.count -= 1;
    r.mine = false;
    r.users = r.users.filter((u) => u !== me);
    if (r.count <= 0) out.splice(i, 1);
  } else {
    r.count += 1;
    r.mine = true;
    r.users.push(me);
  }
  return out;
}

// ---- bound calls with fallbacks ----

export const canReply = () => has("App", "SendMessage");
export const canAct = () => has("App", "EditMessage");

/** Sends a text; true when the newer method carried it (its line events follow). */
export async function sendText(room: number, text: string, replyTo: number, key: string): Promise<boolean> {
  if (has("App", "SendMessage")) {
    await call("App", "SendMessage", room, text, replyTo, key);
    return true;
  }
  await call("App", "Send", room, text);
  return false;
}

export async function retrySend(room: number, key: string): Promise<boolean> {
  if (!has("App", "RetrySend")) return false;
  await call("App", "RetrySend", room, key);
  return true;
}

export async function discardSend(room: number, key: string): Promise<void> {
  if (has("App", "DiscardSend")) await call("App", "DiscardSend", room, key);
}

/** The first unread line of a page opened with `OpenRoom`: the unread-th line of others from the end. */
export function guessFirstUnread(lines: LineView[], unread: number): number {
  if (unread <= 0) return 0;
  let seen = 0;
  for (let i = lines.length - 1; i >= 0; i--) {
    if (lines[i].own) continue;
    seen += 1;
    if (seen === unread) return lines[i].id;
  }
  return 0;
}

export async function showRoom(room: number, n: number, unread = 0): Promise<RoomPage> {
  if (has("App", "ShowRoom")) {
    const p = ((await call("App", "ShowRoom", room, n)) ?? {}) as Partial<RoomPage>;
    return {
      lines: list(p.lines),
      readUpTo: p.readUpTo ?? 0,
      unread: p.unread ?? 0,
      mentions: p.mentions ?? 0,
      firstUnread: p.firstUnread ?? 0,
      receipts: Array.isArray(p.receipts) ? p.receipts : [],
    };
  }
  if (!has("App", "OpenRoom")) return { lines: [], readUpTo: 0, unread: 0, mentions: 0, firstUnread: 0, receipts: [] };
  const lines = list(await call("App", "OpenRoom", room, Math.max(n, unread + 20)));
  return { lines, readUpTo: 0, unread, mentions: 0, firstUnread: guessFirstUnread(lines, unread), receipts: [] };
}

export async function older(room: number, before: number, n: number): Promise<LineView[]> {
  if (!has("App", "Older")) return [];
  return list(await call("App", "Older", room, before, n));
}

async function everything(room: number): Promise<LineView[]> {
  return older(room, NEWEST, ALL);
}

export async function newer(room: number, after: number, n: number): Promise<LineView[]> {
  if (has("App", "Newer")) return list(await call("App", "Newer", room, after, n));
  const all = await everything(room);
  return all.filter((l) => l.id > after).slice(0, n);
}

export async function around(room: number, line: number, before: number, after: number): Promise<LineView[]> {
  if (has("App", "HistoryAround")) return list(await call("App", "HistoryAround", room, line, before, after));
  const all = await everything(room);
  const i = all.findIndex((l) => l.id === line);
  if (i < 0) return [];
  return all.slice(Math.max(0, i - before), i + 1 + Math.max(0, after));
}

/** Lines by id (reply targets); ids not in local history are left out. */
export async function linesById(room: number, ids: number[]): Promise<LineView[]> {
  if (ids.length === 0) return [];
  if (has("App", "HistoryAround")) {
    const found = await Promise.all(
      ids.map((id) => call("App", "HistoryAround", room, id, 0, 0).then(list, () => [] as LineView[])),
    );
    return found.flat().filter((l) => ids.includes(l.id));
  }
  const all = await everything(room);
  return all.filter((l) => ids.includes(l.id));
}

export async function loadDraft(room: number): Promise<Draft> {
  if (!has("App", "Draft")) return emptyDraft();
  try {
    return mergeDraft(await call("App", "Draft", room));
  } catch {
    return emptyDraft();
  }
}

export async function saveDraft(room: number, d: Draft): Promise<void> {
  if (!has("App", "SaveDraft")) return;
  const out: Record<string, unknown> = { text: d.text, cursor: d.cursor, replyTo: d.replyTo, files: cleanFiles(d.files) };
  await call("App", "SaveDraft", room, out);
}

export async function stageClipboard(name: string, mime: string, base64: string): Promise<DraftFile> {
  if (!has("App", "StageClipboard")) throw new Error("вставка изображений появится с обновлением клиента");
  const f = (await call("App", "StageClipboard", name, mime, base64)) as Partial<DraftFile>;
  return cleanFiles([{ ...f, temp: f?.temp ?? true }])[0] ?? { path: "", name, size: 0, caption: "", temp: true, original: false };
}

export function dropStaged(f: DraftFile): void {
  if (!f.temp || !has("App", "DropStaged")) return;
  call("App", "DropStaged", cleanFiles([f])[0] ?? f).catch(() => {});
}

export async function sendFiles(room: number, files: DraftFile[], text: string, replyTo: number): Promise<void> {
  const clean = cleanFiles(files);
  if (has("App", "SendFiles")) {
    await call("App", "SendFiles", room, clean, text, replyTo);
    return;
  }
  // Without either method the program cannot send files at all; say so in the user's words.
  if (!has("App", "SendFile")) throw new Error("отправка файлов в этой версии программы недоступна");
  for (const f of clean) await call("App", "SendFile", room, f.path);
  for (const f of clean) if (f.caption.trim() !== "") await sendText(room, f.caption.trim(), 0, newSendKey());
  if (text.trim() !== "") await sendText(room, text.trim(), replyTo, newSendKey());
}

export async function pins(room: number): Promise<LineView[]> {
  if (!has("App", "Pins")) return [];
  return list(await call("App", "Pins", room));
}

// ---- routing ----

export interface OpenView {
  jumpTo(line: number): void;
  addFiles(files: { path: string; name: string; size: number }[]): boolean;
}

const openViews = new Map<number, OpenView>();
const jumps = new Map<number, number>();

export function claimRoom(room: number, view: OpenView): () => void {
  openViews.set(room, view);
  return () => {
    if (openViews.get(room) === view) openViews.delete(room);
  };
}

/** A jump request: the open view jumps now; otherwise the room keeps one for its next opening. */
export function requestJump(room: number, line: number): void {
  const v = openViews.get(room);
  if (v) v.jumpTo(line);
  else jumps.set(room, line);
}

/** The remembered jump of a room (also one the frame left for a deep link), taken once. */
export function takeJump(room: number): number {
  let line = jumps.get(room) ?? 0;
  jumps.delete(room);
  if (pendingJump.room === room) {
    if (!line) line = pendingJump.line;
    pendingJump.room = 0;
    pendingJump.line = 0;
  }
  return line;
}

export function openViewOf(room: number): OpenView | undefined {
  return openViews.get(room);
}
