// The App's settings record as the settings screens read and save it (JSON keys as the back end
// gives them); a screen saves the whole record with the fields it changed.

export interface AppSettings {
  theme?: string;
  notify?: "all" | "mentions" | "off";
  autoLockMinutes?: number;
  notifySound?: string;
  sendKey?: "enter" | "mod-enter";
  density?: string;
  synced?: boolean;
  notifyReplies?: boolean;
  quietUntil?: number;
  quietHours?: boolean;
  quietFrom?: number;
  quietTo?: number;
  quietMentions?: boolean;
  quiet?: boolean;
  remind?: boolean;
  remindEvery?: number;
  remindTimes?: number;
  noScreenshots?: boolean;
  noKeyboardLearning?: boolean;
  palette?: string;
  chatPattern?: string;
  mySide?: "left" | "right";
  markAgents?: string;
  markPhones?: string;
  agentColor?: string;
  phoneColor?: string;
  readReceipts?: "on" | "off";
  lockMode?: "protect" | "none";
  noLockAvailable?: boolean;
  timeZoneMode?: "auto" | "manual" | "hidden";
  timeZone?: string;
  timeZoneShared?: boolean;
  [key: string]: unknown;
}
