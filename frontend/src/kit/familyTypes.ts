// A family member's entry as the page sees it, with its phone's last health report.

export interface UpdateReport {
  version?: string;
  at?: number;
  result?: string;
  failures?: number;
  lastCheck?: number;
}

export interface FamilyHealth {
  version?: string;
  channel?: string;
  model?: string;
  android?: string;
  sdk?: number;
  notifications?: boolean;
  fullScreen?: boolean;
  battery?: boolean;
  autostart?: string;
  camera?: boolean;
  microphone?: boolean;
  screenLock?: boolean;
  securityPatch?: string;
  bootloader?: string;
  freeMb?: number;
  update?: UpdateReport;
  at?: number;
}

export interface FamilyMember {
  login: string;
  state: string;
  deviceId?: number;
  device?: string;
  created?: number;
  expires?: number;
  rooms?: number[];
  here?: boolean;
  health?: FamilyHealth;
  healthAt?: number;
  red?: string[];
  yellow?: string[];
}
