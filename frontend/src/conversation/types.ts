// The records the conversation screens exchange with the program: line views, room actions,
// receipts, drafts and the room page, as the bound methods return them.
export interface FileView {
  id: number;
  name: string;
  size: number;
  kind: "image" | "video" | "audio" | "file" | string;
  mime?: string;
  width?: number;
  height?: number;
  duration?: number;
  cached?: boolean;
  url?: string;
  voice?: boolean;
  wave?: number[];
  noTranscribe?: boolean;
}

export interface Quote {
  id: number;
  from: string;
  text: string;
  file?: FileView;
  missing?: boolean;
  deleted?: boolean;
}

export interface ReactionView {
  emoji: string;
  count: number;
  mine: boolean;
  users: string[];
  agents?: string[];
}

export interface LinkCard {
  name?: string;
  [k: string]: unknown;
}

export interface LineView {
  id: number;
  t: number;
  from: string;
  agent?: boolean;
  phone?: boolean;
  own?: boolean;
  text: string;
  file?: FileView;
  link?: LinkCard;
  failed?: boolean;
  replyTo?: number;
  quote?: Quote;
  status?: string;
  key?: string;
  mention?: boolean;
  note?: string;
  safeRetry?: boolean;
  edited?: boolean;
  deleted?: boolean;
  pinned?: boolean;
  reactions?: ReactionView[];
  forward?: { from: string; agent?: boolean };
  canEdit?: boolean;
  canDelete?: boolean;
  transcript?: TranscriptView;
  /** Page-local: the send error shown under a pending line. */
  error?: string;
}

/** A voice message's transcript: who made it, whether an agent, the author's own, this device's only, and the server's mark. */
export interface TranscriptView {
  text: string;
  by?: string;
  agent?: boolean;
  author?: boolean;
  local?: boolean;
  via?: string;
}

export interface RoomActions {
  mutations: boolean;
  reason?: string;
  outdated?: string[];
  admin: boolean;
  reactions: string[];
  reactionsWait?: string[];
  editHours: number;
}

export interface Receipt {
  name: string;
  upTo: number;
}

export interface RoomPage {
  lines: LineView[];
  readUpTo: number;
  unread: number;
  mentions: number;
  firstUnread: number;
  receipts: Receipt[];
}

export interface DraftFile {
  path: string;
  name: string;
  size: number;
  caption: string;
  temp: boolean;
  original: boolean;
}

export interface Draft {
  text: string;
  cursor: number;
  replyTo: number;
  files: DraftFile[];
}

export interface Member {
  name: string;
  role?: string;
  agent?: boolean;
  bot?: boolean;
  timeZone?: string;
  utcOffset?: number;
}

/** The `RoomView` record of a room, with the fields these screens read. */
export interface Room {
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
  readOnly?: boolean;
  noAgents?: boolean;
  draft?: string;
  actions?: RoomActions;
  support?: { name?: string };
  editHours?: number;
  /** The server transcribes this room's voice messages. */
  transcribe?: boolean;
}
