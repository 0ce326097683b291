// The room record as the room panels read it: the frame's `RoomView` with the preference, service
// and management fields of the back end's view.
import type { Member, RoomView } from "../frame/rooms";

export interface PanelMember extends Member {
  support?: boolean;
}

export interface PanelRoom extends RoomView {
  members: PanelMember[];
  noAgents?: boolean;
  mutedUntil?: number;
  notify?: string;
  sound?: string;
  quiet?: string;
  quietFrom?: number;
  quietTo?: number;
  remind?: string;
  remindEvery?: number;
  remindTimes?: number;
  readOnly?: boolean;
  retentionSecs?: number;
  transcribe?: boolean;
  transcribeAllowed?: boolean;
  bot?: string;
  botContext?: number;
  botAllowed?: boolean;
  support?: { name?: string; feed?: string; paused?: boolean };
}

export interface TranscriptionState {
  available?: boolean;
  configured?: boolean;
  provider?: string;
  fallback?: string;
}

export interface BotState {
  available?: boolean;
  configured?: boolean;
  model?: string;
}
