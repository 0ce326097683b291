// The open row of the users tab: the account's facts, its role and quota, the phone health card,
// its devices and the actions on it.
import { has } from "../bridge/host";
import { Badge } from "../kit/controls";
import { PhoneHealthCard } from "../kit/PhoneHealthCard";
import type { FamilyMember } from "../kit/familyTypes";
import { confirmationLabels, dateTime } from "./labels";
import type { AdminDevice, AdminStatus, AdminUser } from "./types";

function deviceState(d: AdminDevice): string {
  if (d.revoked) return "отозвано";
  if (d.online) return "в сети";
  return "вход " + dateTime(d.lastSeen);
}

export interface UserDetailProps {
  user: AdminUser;
  status: AdminStatus;
  member?: FamilyMember;
  busy: boolean;
  quota: string;
  onQuotaText: (text: string) => void;
  onRole: (role: string) => void;
  onQuota: () => void;
  onRevoke: (device: AdminDevice) => void;
  onBlock: () => void;
  onReset: () => void;
}

export function UserDetail({ user: u, status, member, busy, quota, onQuotaText, onRole, onQuota, onRevoke, onBlock, onReset }: UserDetailProps) {
  const owner = status.role === "owner";
  const isMe = u.username === (status.username ?? "");
  const agent = u.role === "agent";
  return (
    <div className="admin-detail">
      <p className="muted">
        С {dateTime(u.created)}. Квота {u.quotaMb} МБ{u.customQuota ? "" : " (по умолчанию)"}.
      </p>
      {!agent && !isMe && has("App", "AdminSetRole") && (
        <div className="admin-inline">
          <label className="field">
            <span>Роль</span>
            <select
              value={u.role}
              disabled={!owner || busy}
              onChange={(e) => onRole(e.target.value)}
            >
              <option value="member">участник</option>
              <option value="admin">админ</option>
              <option value="owner">владелец (передать)</option>
            </select>
          </label>
          {!owner && <p className="muted">Роли меняет только владелец.</p>}
        </div>
      )}
      {has("App", "AdminSetQuota") && (
        <form
          className="admin-inline"
          onSubmit={(e) => {
            e.preventDefault();
            onQuota();
          }}
        >
          <label className="field">
            <span>Квота, МБ</span>
            <input inputMode="numeric" placeholder="по умолчанию" value={quota} disabled={busy} onChange={(e) => onQuotaText(e.target.value)} />
          </label>
          <button type="submit" className="btn secondary" disabled={busy}>
            Сохранить
          </button>
        </form>
      )}
      {member && <PhoneHealthCard member={member} />}
      <h4>Устройства</h4>
      {u.devices.length === 0 ? (
        <p className="muted">Нет устройств</p>
      ) : (
        <ul className="admin-devices">
          {u.devices.map((d) => (
            <li key={d.id} data-device={d.id}>
              <div>
                № {d.id} {d.name} · {deviceState(d)}
                {d.confirmed && confirmationLabels[d.confirmed] ? ` · ${confirmationLabels[d.confirmed]}` : ""}
                {d.outdated && (
                  <span title="Не понимает правки и удаления: в общих комнатах с этим устройством они выключены">
                    {" "}
                    <Badge tone="danger">старая версия</Badge>
                  </span>
                )}
              </div>
              {d.client && <div className="muted selectable">{d.client}</div>}
              {!d.revoked && d.id !== status.deviceId && has("App", "RevokeDevice") && (
                <button type="button" className="btn secondary sm" disabled={busy} onClick={() => onRevoke(d)}>
                  Отозвать…
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {!isMe && (
        <div className="admin-actions">
          {has("App", "AdminSetBlocked") && (
            <button type="button" className="btn secondary" disabled={busy} onClick={onBlock}>
              {u.blocked ? "Разблокировать…" : "Заблокировать…"}
            </button>
          )}
          {!agent && has("App", member ? "FamilyResetDevices" : "AdminResetUser") && (
            <button type="button" className="btn danger" disabled={busy} onClick={onReset}>
              Сбросить устройства…
            </button>
          )}
        </div>
      )}
    </div>
  );
}
