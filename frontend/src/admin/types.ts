// The records the administration screens get from the back end, as the page sees them.

export interface AdminDevice {
  id: number;
  name: string;
  created: number;
  lastSeen: number;
  revoked: boolean;
  online: boolean;
  client?: string;
  caps?: number;
  outdated?: boolean;
  confirmed?: string;
}

export interface AdminUser {
  id: number;
  username: string;
  role: string;
  owner?: string;
  created: number;
  blocked: boolean;
  quotaMb: number;
  customQuota: boolean;
  devices: AdminDevice[];
  family?: boolean;
}

export interface AdminInviteRoom {
  id: number;
  name: string;
}

export interface AdminInvite {
  id: number;
  role: string;
  createdBy: string;
  created: number;
  expires: number;
  usedBy?: string;
  revoked: boolean;
  forUser?: string;
  state: string;
  family?: boolean;
  login?: string;
  rooms?: AdminInviteRoom[];
}

export interface AdminRoom {
  id: number;
  name: string;
  createdBy: string;
  created: number;
  members: number;
  messages: number;
  closed: boolean;
  noAgents: boolean;
  retentionSecs: number;
  transcribe?: boolean;
}

export interface ServerStats {
  users: number;
  devices: number;
  online: number;
  messages: number;
  directs: number;
  files: number;
  fileBytes: number;
  dbBytes: number;
  dataBytes: number;
  maxDataBytes: number;
  heapBytes: number;
  sysBytes: number;
  load: number;
  cpus: number;
  diskFree: number;
  diskTotal: number;
  uptimeSecs: number;
  /** The server's count of concurrent tasks. */
  tasks?: number;
}

export interface AuditEntry {
  id: number;
  t: number;
  actor: string;
  action: string;
  detail: string;
}

/** A created invite: its web join page (may be empty) and its program link. */
export interface Invite {
  uri: string;
  page?: string;
  expires: number;
}

/** What every tab reads of the account status. */
export interface AdminStatus {
  role?: string;
  username?: string;
  deviceId?: number;
  serverVersion?: string;
  serverOutdated?: boolean;
  online?: boolean;
}
