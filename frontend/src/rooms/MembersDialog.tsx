// The members dialog: who is in the room, adding and removing, and comparing safety codes with a
// person's devices, with the warning box for a new or changed key and trusting it after the call.
import { useState } from "react";
import { call, has } from "../bridge/host";
import { Dialog } from "../kit/Dialog";
import { Icon } from "../kit/controls";
import { confirm } from "../kit/confirm";
import type { DeviceAlert, MembersDialogProps } from "../frame/screens";
import { why } from "./text";
import type { PanelMember } from "./types";

export interface SafetyCode {
  id: number;
  device: string;
  code: string;
  confirmed?: string;
  state: string;
}

export const CONFIRMATIONS: Record<string, string> = {
  invite: "подтверждено приглашением",
  code: "сверено по коду",
};

export function roleLabel(m: PanelMember): string {
  if (m.bot) return "🤖 Ambrik";
  if (m.support) return "📨 Обращения · служба";
  if (m.agent || m.role === "agent") return "🤖 агент";
  if (m.role === "owner") return "владелец";
  if (m.role === "admin") return "админ";
  return "";
}

/** The alert that opens the warning box for a person: any of theirs but an invalid key. */
export function boxAlert(alerts: DeviceAlert[], login: string): DeviceAlert | undefined {
  return alerts.find((a) => a.user === login && a.kind !== "invalid");
}

interface Verified {
  person: string;
  codes: SafetyCode[];
}

function WarningBox({ person, alert, newCode, busy, onTrust }: { person: string; alert: DeviceAlert; newCode: string; busy: boolean; onTrust: () => void }) {
  let lead: React.ReactNode;
  if (alert.kind === "family-mismatch")
    lead = `⚠ Ключ устройства «${alert.device}» у ${person} не совпадает с семейным приглашением: возможно, кто-то подменил его. Сообщения с него не принимаются. Его код — в списке ниже.`;
  else if (alert.kind === "family-unconfirmed")
    lead = `⚠ Устройство «${alert.device}» у ${person} не подтвердилось приглашением за сутки. Сообщения с него не принимаются, пока вы не сверите код. Его код — в списке ниже.`;
  else if (newCode)
    lead = (
      <>
        {`⚠ У ${person} на устройстве «${alert.device}» новый ключ. Новый код:`}
        <code className="safety-code">{newCode}</code>
      </>
    );
  else lead = `⚠ У ${person} новое устройство «${alert.device}». Его код — в списке ниже.`;
  return (
    <div className="key-warning" role="alert">
      <p>{lead}</p>
      <p>Позвоните и сверьте его голосом.</p>
      <p>Если код не совпадает, возможно, переписку кто-то подслушивает: не доверяйте этому устройству и сообщите администратору.</p>
      <button type="button" className="btn primary sm" disabled={busy} onClick={onTrust}>Коды совпали, доверять</button>
    </div>
  );
}

export function MembersDialog({ room, alerts, login = "", onWarn, onClose }: MembersDialogProps) {
  const [add, setAdd] = useState("");
  const [busy, setBusy] = useState(false);
  const [verified, setVerified] = useState<Verified | null>(null);
  const [handling, setHandling] = useState<{ alert: DeviceAlert; newCode: string } | null>(null);
  const warn = (e: unknown) => (onWarn ? onWarn(why(e)) : undefined);
  const members = (room.members ?? []) as PanelMember[];
  const alerted = new Set(alerts.map((a) => a.user));

  const runBusy = async (fn: () => Promise<void>) => {
    setBusy(true);
    try {
      await fn();
    } catch (e) {
      warn(e);
    } finally {
      setBusy(false);
    }
  };

  const verify = (person: string, fresh = true) =>
    runBusy(async () => {
      const codes = await call<SafetyCode[]>("App", "Verify", person);
      const list = Array.isArray(codes) ? codes : [];
      let h: { alert: DeviceAlert; newCode: string } | null = null;
      if (fresh) {
        const a = boxAlert(alerts, person);
        if (a) h = { alert: a, newCode: a.kind === "changed" ? String((await call<string>("App", "NewSafetyCode", a.deviceId)) ?? "") : "" };
        setHandling(h);
      }
      setVerified({ person, codes: list });
    });

  const trust = () => {
    if (!handling || !verified) return;
    const person = verified.person;
    const device = handling.alert.deviceId;
    void runBusy(async () => {
      await call("App", "TrustDevice", device);
      setHandling(null);
    }).then(() => verify(person, false));
  };

  const remove = async (who: string) => {
    const self = who === login;
    const yes = self
      ? await confirm({ title: "Выйти из комнаты?", message: "Вернуться можно только по приглашению участника.", confirmLabel: "Выйти", danger: true })
      : await confirm({ title: `Убрать ${who} из комнаты?`, message: "Ключи комнаты обновятся со следующим сообщением.", confirmLabel: "Убрать", danger: true });
    if (yes) void runBusy(async () => void (await call("App", "RemoveMember", room.id, who)));
  };

  const addMember = (e: React.FormEvent) => {
    e.preventDefault();
    if (busy || !add.trim()) return;
    void runBusy(async () => {
      await call("App", "AddMember", room.id, add);
      setAdd("");
    });
  };

  return (
    <Dialog title={"Участники # " + room.name} onClose={onClose} size="md">
      <ul className="members-rows">
        {members.map((m) => (
          <li key={m.name} className="members-row">
            <strong>{m.name}</strong>
            {alerted.has(m.name) && <span className="warn-mark"><Icon name="warning" size={14} label="Сменился ключ шифрования" /></span>}
            <span className="muted">{roleLabel(m)}</span>
            <span className="row-gap" />
            {has("App", "Verify") && (
              <button type="button" className="btn sm secondary" disabled={busy} onClick={() => void verify(m.name)}>Код</button>
            )}
            {has("App", "RemoveMember") && (
              <button type="button" className="btn sm ghost" disabled={busy} onClick={() => void remove(m.name)}>{m.name === login ? "Выйти" : "Убрать"}</button>
            )}
          </li>
        ))}
      </ul>
      {has("App", "AddMember") && (
        <form className="panel-row" onSubmit={addMember}>
          <label className="field grow">
            <input placeholder="логин человека или своего агента" aria-label="логин человека или своего агента" value={add} autoComplete="off" spellCheck={false} onChange={(e) => setAdd(e.target.value)} />
          </label>
          <button type="submit" className="btn primary" disabled={busy || !add.trim()}>Добавить</button>
        </form>
      )}
      {verified && (
        <div className="verify-box" aria-live="polite">
          {handling && <WarningBox person={verified.person} alert={handling.alert} newCode={handling.newCode} busy={busy} onTrust={trust} />}
          {!(handling && handling.newCode) && (
            <>
              <p>{`Сверьте голосом с ${verified.person}: у собеседника должен быть такой же код.`}</p>
              <ul className="code-list">
                {verified.codes.map((c) => (
                  <li key={c.id}>
                    <strong>{c.device}</strong>
                    <span className="muted">
                      {c.state === "pending" ? " · ждёт подтверждения приглашением" : c.confirmed && CONFIRMATIONS[c.confirmed] ? " · " + CONFIRMATIONS[c.confirmed] : ""}
                    </span>
                    <code className="safety-code">{c.code}</code>
                  </li>
                ))}
              </ul>
            </>
          )}
        </div>
      )}
      <p className="panel-hint">После изменения состава ключи комнаты обновятся со следующим сообщением.</p>
    </Dialog>
  );
}
