// The invites tab: a form for a new invite with its link box, and the server's invites with
// their state and revoking.
import { useState } from "react";
import { call, has } from "../bridge/host";
import { confirm } from "../kit/confirm";
import { errorText } from "../kit/format";
import { InviteLinkBox } from "../kit/InviteLinkBox";
import { notify } from "../kit/notices";
import { dateTime, inviteHours, inviteStateLabels, roleLabel } from "./labels";
import type { AdminInvite, Invite } from "./types";
import { useAdminList } from "./useAdminList";

export function inviteStateText(inv: AdminInvite): string {
  let s = inviteStateLabels[inv.state] ?? inv.state;
  if (inv.state === "used" && inv.usedBy) s += ": " + inv.usedBy;
  if (inv.forUser) s += ` (новое устройство для ${inv.forUser})`;
  return s;
}

export function familyLine(inv: AdminInvite): string {
  if (!inv.family) return "";
  let s = "семейное: " + (inv.login ?? "");
  if (inv.rooms && inv.rooms.length > 0) s += ", комнаты " + inv.rooms.map((r) => `«${r.name}»`).join(", ");
  return s;
}

export async function revokeInvite(inv: AdminInvite, reload: () => unknown): Promise<void> {
  const yes = await confirm({
    title: `Отозвать приглашение № ${inv.id}?`,
    message: "По этой ссылке больше нельзя будет войти.",
    confirmLabel: "Отозвать",
    danger: true,
  });
  if (!yes) return;
  try {
    await call("App", "AdminRevokeInvite", inv.id);
    notify({ text: `Приглашение № ${inv.id} отозвано`, kind: "success" });
  } catch (e) {
    notify({ text: errorText(e), kind: "error" });
  }
  await reload();
}

/** The server's invites as a table; revoking is offered for waiting ones. */
export function InviteTable({ list, onRevoke }: { list: AdminInvite[]; onRevoke: (inv: AdminInvite) => void }) {
  return (
    <table className="admin-table">
      <thead>
        <tr>
          <th>№</th>
          <th>Роль</th>
          <th>Создал</th>
          <th>До</th>
          <th>Состояние</th>
          <th><span className="sr-only">Действия</span></th>
        </tr>
      </thead>
      <tbody>
        {list.map((inv) => (
          <tr key={inv.id} data-invite={inv.id}>
            <td>{inv.id}</td>
            <td>{roleLabel(inv.role)}</td>
            <td>{inv.createdBy || "консоль сервера"}</td>
            <td>{dateTime(inv.expires)}</td>
            <td>
              {inviteStateText(inv)}
              {inv.family && <div className="muted">{familyLine(inv)}</div>}
            </td>
            <td>
              {inv.state === "waiting" && has("App", "AdminRevokeInvite") && (
                <button type="button" className="btn secondary sm" onClick={() => onRevoke(inv)}>
                  Отозвать…
                </button>
              )}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function InvitesTab() {
  const [role, setRole] = useState("member");
  const [hours, setHours] = useState(24);
  const [creating, setCreating] = useState(false);
  const [created, setCreated] = useState<Invite | null>(null);
  const { list, error, load, alive } = useAdminList<AdminInvite>("AdminInvites");
  const listed = has("App", "AdminInvites");


  const create = async () => {
    setCreating(true);
    try {
      const inv = await call<Invite>("App", "CreateInviteFor", role, hours);
      if (!alive.current) return;
      setCreated(inv);
      void load();
    } catch (e) {
      notify({ text: errorText(e), kind: "error" });
    } finally {
      if (alive.current) setCreating(false);
    }
  };

  return (
    <div className="admin-invites">
      {has("App", "CreateInviteFor") && (
        <fieldset className="admin-fieldset">
          <legend>Новое приглашение</legend>
          <div className="admin-inline">
            <label className="field">
              <span>Роль</span>
              <select value={role} onChange={(e) => setRole(e.target.value)}>
                <option value="member">участник</option>
                <option value="admin">админ</option>
                <option value="agent">агент (ваш Claude Code)</option>
              </select>
            </label>
            <label className="field">
              <span>Срок</span>
              <select value={hours} onChange={(e) => setHours(Number(e.target.value))}>
                {inviteHours.map((h) => (
                  <option key={h.hours} value={h.hours}>
                    {h.label}
                  </option>
                ))}
              </select>
            </label>
            <button type="button" className="btn primary" disabled={creating} onClick={() => void create()}>
              Создать
            </button>
          </div>
        </fieldset>
      )}
      {created && <InviteLinkBox key={created.uri} invite={created} />}
      {error && <p className="form-error" role="alert">{error}</p>}
      {listed && list !== null && (list.length === 0 ? (
        <p className="muted">Приглашений нет</p>
      ) : (
        <InviteTable list={list} onRevoke={(inv) => void revokeInvite(inv, load)} />
      ))}
    </div>
  );
}
