// The users tab: every account with its role, tags and devices; one row open at a time with
// the role chooser, the quota, the phone health card and the actions.
import { useEffect, useState } from "react";
import { call, has, on } from "../bridge/host";
import { Avatar, Badge } from "../kit/controls";
import { InviteLinkBox } from "../kit/InviteLinkBox";
import type { FamilyMember } from "../kit/familyTypes";
import { changeRoutine } from "./change";
import { useAdminList } from "./useAdminList";
import { roleLabel } from "./labels";
import { UserDetail } from "./UserDetail";
import { changeBlocked, changeRole, resetDevices, revokeDevice, saveQuota } from "./userOps";
import type { AdminStatus, AdminUser, Invite } from "./types";

interface ResetNote {
  login: string;
  invite: Invite;
}

export function UsersTab({ status }: { status: AdminStatus }) {
  const { list: users, error, load, alive } = useAdminList<AdminUser>("AdminUsers");
  const [family, setFamily] = useState<FamilyMember[]>([]);
  const [busy, setBusy] = useState(false);
  const [open, setOpen] = useState(0);
  const [quota, setQuota] = useState("");
  const [note, setNote] = useState<ResetNote | null>(null);

  useEffect(() => {
    if (has("App", "FamilyMembers")) {
      call<FamilyMember[]>("App", "FamilyMembers").then(
        (l) => alive.current && Array.isArray(l) && setFamily(l),
        () => {},
      );
    }
    const off = on<FamilyMember[]>("family", (l) => Array.isArray(l) && setFamily(l));
    return off;
  }, [alive]);

  const change = changeRoutine(setBusy, load);
  const me = status.username ?? "";
  const memberOf = (u: AdminUser) => (u.family ? family.find((m) => m.login === u.username) : undefined);

  const toggle = (u: AdminUser) => {
    if (open === u.id) {
      setOpen(0);
      return;
    }
    setOpen(u.id);
    setQuota(u.customQuota ? String(u.quotaMb) : "");
  };

  const reset = async (u: AdminUser) => {
    const fam = !!memberOf(u);
    const invite = await resetDevices(u, fam, load);
    if (invite && alive.current) setNote({ login: u.username, invite });
  };

  return (
    <div className="admin-users">
      {note && (
        <div className="admin-note" role="status">
          <p>Все устройства {note.login} отозваны. Ссылка для нового устройства этого аккаунта:</p>
          <InviteLinkBox invite={note.invite} />
          <button type="button" className="btn primary" onClick={() => setNote(null)}>
            Готово
          </button>
        </div>
      )}
      {error && <p className="form-error" role="alert">{error}</p>}
      {users === null ? (
        !error && <p className="muted">Загрузка…</p>
      ) : (
        <ul className="admin-list">
          {users.map((u) => {
            const isMe = u.username === me;
            const agent = u.role === "agent";
            const member = memberOf(u);
            const expanded = open === u.id;
            return (
              <li key={u.id} className={`admin-user${expanded ? " open" : ""}`} data-user={u.username}>
                <button type="button" className="admin-row" aria-expanded={expanded} disabled={busy} onClick={() => toggle(u)}>
                  <Avatar name={u.username} size={28} agent={agent} />
                  <span className="admin-login">{u.username}</span>
                  {isMe && <span className="muted">(вы)</span>}
                  {agent && u.owner && <span className="muted">· агент {u.owner}</span>}
                  {member && (member.red ?? []).length > 0 && <Badge tone="danger">телефон: нужно внимание</Badge>}
                  {u.blocked && <Badge tone="danger">заблокирован</Badge>}
                  {agent ? <span className="badge badge-agent">{roleLabel(u.role)}</span> : <Badge tone="muted">{roleLabel(u.role)}</Badge>}
                </button>
                {expanded && (
                  <UserDetail
                    user={u}
                    status={status}
                    member={member}
                    busy={busy}
                    quota={quota}
                    onQuotaText={setQuota}
                    onRole={(role) => void changeRole(u, role, change, load)}
                    onQuota={() => void saveQuota(u, quota, change)}
                    onRevoke={(d) => void revokeDevice(u, d, load)}
                    onBlock={() => void changeBlocked(u, change)}
                    onReset={() => void reset(u)}
                  />
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
