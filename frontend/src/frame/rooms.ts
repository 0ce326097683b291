// The frame's room bookkeeping: room events applied to the list, the unread total for the title
// and tray, and the order used to move to the next, previous or next unread room.

export interface Member {
  name: string;
  role?: string;
  agent?: boolean;
  bot?: boolean;
  timeZone?: string;
  utcOffset?: number;
}

export interface LineView {
  id?: number;
  t?: number;
  from?: string;
  text?: string;
  [k: string]: unknown;
}

export interface RoomView {
  id: number;
  name: string;
  members: Member[];
  unread: number;
  mentions: number;
  muted: boolean;
  archived: boolean;
  pinned: boolean;
  pinOrder: number;
  last?: LineView;
  [k: string]: unknown;
}

export type Folder = "all" | "unread" | "mentions" | "agents" | "archive";

export const folders: Folder[] = ["all", "unread", "mentions", "agents", "archive"];

export function validFolder(f: unknown): Folder {
  return typeof f === "string" && (folders as string[]).includes(f) ? (f as Folder) : "all";
}

/** A muted room without mentions counts nothing; any other room all its unread lines. */
export function unreadTotal(rooms: RoomView[]): number {
  let n = 0;
  for (const r of rooms) if (!(r.muted && !(r.mentions > 0))) n += r.unread || 0;
  return n;
}

export function titleFor(n: number): string {
  return n > 0 ? `(${n}) Velmora` : "Velmora";
}

/** A "room" event: replace or insert when the user is a member, else remove. */
export function applyRoomEvent(rooms: RoomView[], view: RoomView, me: string): RoomView[] {
  const member = (view.members ?? []).some((m) => m.name === me);
  const i = rooms.findIndex((r) => r.id === view.id);
  if (!member) return i < 0 ? rooms : rooms.filter((r) => r.id !== view.id);
  if (i < 0) return [view, ...rooms];
  const old = rooms[i];
  const next = view.last === undefined && old.last !== undefined ? { ...view, last: old.last } : view;
  const out = rooms.slice();
  out[i] = next;
  return out;
}

export interface MessageEvent {
  room: number;
  line?: LineView;
  unread?: number;
  mentions?: number;
  sound?: boolean;
  soundName?: string;
}

/** A "message" event: the room's last line and counters. */
export function applyMessageEvent(rooms: RoomView[], ev: MessageEvent): RoomView[] {
  const i = rooms.findIndex((r) => r.id === ev.room);
  if (i < 0) return rooms;
  const r = rooms[i];
  const out = rooms.slice();
  out[i] = {
    ...r,
    last: ev.line ?? r.last,
    unread: typeof ev.unread === "number" ? ev.unread : r.unread,
    mentions: typeof ev.mentions === "number" ? ev.mentions : r.mentions,
  };
  return out;
}

function inFolder(r: RoomView, f: Folder): boolean {
  switch (f) {
    case "unread":
      return !r.archived && r.unread > 0;
    case "mentions":
      return r.mentions > 0;
    case "agents":
      return !r.archived && (r.members ?? []).some((m) => m.agent);
    case "archive":
      return r.archived;
    default:
      return !r.archived;
  }
}

const collator = new Intl.Collator("ru");

/** The rooms of a folder in the room list's order. */
export function navigationOrder(rooms: RoomView[], folder: Folder): RoomView[] {
  const list = rooms.filter((r) => inFolder(r, folder));
  const pinned = list.filter((r) => r.pinned && !r.archived);
  const rest = list.filter((r) => !(r.pinned && !r.archived));
  pinned.sort((a, b) => {
    const pa = a.pinOrder > 0 ? a.pinOrder : Infinity;
    const pb = b.pinOrder > 0 ? b.pinOrder : Infinity;
    return pa !== pb ? (pa < pb ? -1 : 1) : collator.compare(a.name, b.name);
  });
  rest.sort((a, b) => (b.last?.t ?? 0) - (a.last?.t ?? 0) || collator.compare(a.name, b.name));
  return [...pinned, ...rest];
}

/** The next (step 1) or previous (step −1) room, or undefined for nothing to do. */
export function neighbourRoom(order: RoomView[], active: number, step: 1 | -1): number | undefined {
  if (order.length === 0) return undefined;
  const i = order.findIndex((r) => r.id === active);
  if (i < 0) return step === 1 ? order[0].id : order[order.length - 1].id;
  const n = order[(i + step + order.length) % order.length];
  return n.id === active ? undefined : n.id;
}

/** The first other room after the active one, wrapping once, with unread lines that count. */
export function nextUnreadRoom(order: RoomView[], active: number): number | undefined {
  const start = order.findIndex((r) => r.id === active);
  for (let k = 1; k <= order.length; k++) {
    const r = order[(start + k + order.length) % order.length];
    if (r.id !== active && r.unread > 0 && (!r.muted || r.mentions > 0)) return r.id;
  }
  return undefined;
}
