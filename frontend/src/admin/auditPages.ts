// Paging through the audit journal: each page asks for the entries before the last one shown.
import { call } from "../bridge/host";
import type { AuditEntry } from "./types";

export const auditPage = 50;

export interface AuditState {
  entries: AuditEntry[];
  /** A full page came back, so more may exist. */
  more: boolean;
}

export async function nextAuditPage(state: AuditState): Promise<AuditState> {
  const last = state.entries[state.entries.length - 1];
  const page = await call<AuditEntry[]>("App", "AdminAudit", last ? last.id : 0, auditPage);
  const list = Array.isArray(page) ? page : [];
  return { entries: [...state.entries, ...list], more: list.length === auditPage };
}

/** "Показать ещё" shows while more may exist and something is shown. */
export const showMore = (s: AuditState) => s.more && s.entries.length > 0;
