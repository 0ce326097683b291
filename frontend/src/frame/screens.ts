// Mount points of the frame: the conversation, settings and call screens register their
// components here and the frame places them. A place nobody filled stays empty.
import type { ComponentType } from "react";
import type { RoomView } from "./rooms";
import type { FrameStatus } from "./Frame";
import type { SharedFile, WaitingShare } from "../bridge/windowHost";

/** What the frame offers to the screens inside it. */
export interface FrameOps {
  openRoom(id: number, opts?: { stayInList?: boolean }): void;
  openDialog(d: "room" | "invite" | "devices" | null): void;
  openMembers(open: boolean): void;
  openSettings(): void;
  togglePanel(kind: "info" | "search", tab?: string, focus?: string): void;
  /** Opens the panel (never closes it), on a tab and with a section to bring into view. */
  openPanel(kind: "info" | "search", tab?: string, focus?: string): void;
  closePanel(): void;
  lock(): void;
  showList(): void;
}

export interface RoomListProps {
  rooms: RoomView[];
  active: number;
  login: string;
  admin: boolean;
  alerted: (room: RoomView) => boolean;
  folder: string;
  onFolder: (f: string) => void;
  /** The kept scroll offset of the list, and where a new one goes. */
  scroll?: number;
  onScrollSave?: (top: number) => void;
  ops: FrameOps;
}

/** The operations a room list offers the frame ("goto" focuses its search field). */
export interface RoomListHandle {
  focusSearch(): void;
}

export interface RoomViewProps {
  room: RoomView;
  /** Every room of the list, for choosing where to forward. */
  rooms?: RoomView[];
  login: string;
  features: string[];
  alerts: unknown[];
  transfers: Record<string, unknown>;
  online: boolean;
  ops: FrameOps;
}

/** The operations a room view offers the frame. */
export interface RoomViewHandle {
  jumpTo(line: number): void;
}

/** A device alert of the room's members (new device, changed key and the family kinds). */
export interface DeviceAlert {
  deviceId: number;
  device: string;
  user: string;
  kind: string;
}

export interface PanelProps {
  room: RoomView;
  tab?: string;
  focus?: string;
  onClose: () => void;
  ops: FrameOps;
  /** The own login, whether the user is a server administrator or an agent account. */
  login?: string;
  admin?: boolean;
  agent?: boolean;
  /** The alerts of the room's members. */
  alerts?: DeviceAlert[];
}

export interface MembersDialogProps {
  room: RoomView;
  alerts: DeviceAlert[];
  login?: string;
  onWarn?: (text: string) => void;
  onClose: () => void;
}

export interface SharePickerProps {
  share: WaitingShare;
  rooms: RoomView[];
  /** The chosen room, with the files still chosen (all of the share when not given). */
  onPick: (room: number, files?: SharedFile[]) => void;
  onClose: () => void;
}

export interface FrameScreens {
  RoomList?: ComponentType<RoomListProps & { handle?: React.Ref<RoomListHandle> }>;
  RoomView?: ComponentType<RoomViewProps & { handle?: React.Ref<RoomViewHandle> }>;
  InfoPanel?: ComponentType<PanelProps>;
  SearchPanel?: ComponentType<PanelProps>;
  Settings?: ComponentType<{ ops: FrameOps; rooms: RoomView[]; status: FrameStatus }>;
  /** The administration section of the settings screens, for owners and admins. */
  AdminSection?: ComponentType<{ status: FrameStatus }>;
  /** Tabs of the administration section built elsewhere, by tab id ("transcribe", "bot", "support"). */
  AdminTabs?: Partial<Record<"transcribe" | "bot" | "support", ComponentType<{ status: FrameStatus }>>>;
  NewRoomDialog?: ComponentType<{ onCreated: (room: RoomView) => void; onClose: () => void }>;
  InviteDialog?: ComponentType<{ onClose: () => void }>;
  DevicesDialog?: ComponentType<{ deviceId: number; onClose: () => void }>;
  MembersDialog?: ComponentType<MembersDialogProps>;
  MediaViewer?: ComponentType<Record<string, never>>;
  SharePicker?: ComponentType<SharePickerProps>;
  CallLayer?: ComponentType<{ ops: FrameOps; rooms?: RoomView[]; alerts?: unknown[]; login?: string }>;
}

/** Adds files to a room's composer; the composer of the room view provides it. */
export type AddToComposer = (room: number, files: SharedFile[]) => void | Promise<void>;

const screens: FrameScreens = {};
let addToComposer: AddToComposer | undefined;
/** The line to jump to when a room opens, kept for the room view. */
export const pendingJump = { room: 0, line: 0 };

export function registerScreens(s: Partial<FrameScreens>): void {
  Object.assign(screens, s);
}

export function frameScreens(): FrameScreens {
  return screens;
}

export function registerComposer(fn: AddToComposer): void {
  addToComposer = fn;
}

export function composerAdder(): AddToComposer | undefined {
  return addToComposer;
}
