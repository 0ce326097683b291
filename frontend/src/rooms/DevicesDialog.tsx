// "Мои устройства": the own account's devices with their trust state, accepting a key after the
// codes matched, revoking with the typed confirmation, and pairing a phone by a one-time QR code.
import { useCallback, useEffect, useState } from "react";
import { call, copyText, has } from "../bridge/host";
import { Dialog } from "../kit/Dialog";
import { qrImage, type Invite } from "./invite";
import { why } from "./text";
import { confirmTyped } from "./typed";
import { CONFIRMATIONS } from "./MembersDialog";

export interface DeviceView {
  id: number;
  name: string;
  current: boolean;
  code?: string;
  state: string;
  canTrust: boolean;
  message?: string;
  client?: string;
  confirmed?: string;
}

export const STATE_LABELS: Record<string, string> = {
  current: "это устройство",
  trusted: "доверенное",
  "pending-new": "требует сверки",
  "pending-changed": "ключ изменился",
  invalid: "недействительный ключ",
  unavailable: "код недоступен",
};

export function DevicesDialog({ onClose }: { deviceId: number; onClose: () => void }) {
  const [devices, setDevices] = useState<DeviceView[]>([]);
  const [invite, setInvite] = useState<Invite | null>(null);
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const [qr, setQr] = useState("");
  const [error, setError] = useState("");

  const load = useCallback(() => {
    call<DeviceView[]>("App", "MyDevices").then(
      (list) => setDevices(Array.isArray(list) ? list : []),
      (e) => setError(why(e)),
    );
  }, []);
  useEffect(load, [load]);

  const trust = async (id: number) => {
    setError("");
    try {
      await call("App", "TrustDevice", id);
      load();
    } catch (e) {
      setError(why(e));
    }
  };
  const revoke = (d: DeviceView) =>
    void confirmTyped({
      title: `Отозвать устройство «${d.name}»?`,
      consequences: [
        "Устройство больше не сможет войти в ваш аккаунт; открытое соединение разорвётся.",
        "Ключи ваших комнат сменятся со следующим сообщением, новые сообщения оно не прочитает.",
        "Данные, уже сохранённые на нём, сервер стереть не может.",
        "Вернуть устройство можно только новой ссылкой-приглашением.",
      ],
      typeWord: d.name,
      confirmLabel: "Отозвать устройство",
      run: () => call("App", "RevokeDevice", d.id),
    }).then((ok) => ok && load());
  const pair = async () => {
    setBusy(true);
    setError("");
    try {
      const inv = await call<Invite>("App", "CreateDeviceInvite");
      setQr(await qrImage(inv.uri, 280));
      setInvite(inv);
    } catch (e) {
      setError(why(e));
    } finally {
      setBusy(false);
    }
  };
  const copy = async () => {
    if (invite && (await copyText(invite.uri).catch(() => false))) setCopied(true);
  };

  return (
    <Dialog title="Мои устройства" onClose={onClose} size="md">
      <ul className="device-cards">
        {devices.map((d) => (
          <li key={d.id} className={`device-card${d.canTrust ? " pending" : ""}${d.state === "invalid" ? " invalid" : ""}`}>
            <strong>{d.name}</strong>
            <span className="muted">
              {(STATE_LABELS[d.state] ?? d.state) + (d.confirmed && CONFIRMATIONS[d.confirmed] ? " · " + CONFIRMATIONS[d.confirmed] : "")}
            </span>
            {d.client && <span className="selectable device-client">{d.client}</span>}
            {!d.current && d.message && <span className="device-message">{d.message}</span>}
            {d.code && <code className="safety-code">{d.code}</code>}
            <div className="device-actions">
              {d.canTrust && has("App", "TrustDevice") && <button type="button" className="btn sm primary" onClick={() => void trust(d.id)}>Коды совпали — доверять</button>}
              {!d.current && has("App", "RevokeDevice") && <button type="button" className="btn sm ghost" onClick={() => revoke(d)}>Отозвать</button>}
            </div>
          </li>
        ))}
      </ul>
      {has("App", "CreateDeviceInvite") && (
        <section className="pairing">
          {!invite ? (
            <>
              <p>Подключите телефон к вашему существующему аккаунту. Комнаты и роль останутся общими, а у телефона будут собственные ключи.</p>
              <button type="button" className="btn primary" disabled={busy} onClick={() => void pair()}>{busy ? "Создаю…" : "Подключить телефон"}</button>
            </>
          ) : (
            <>
              <p>QR-код готов. Отсканируйте его телефоном в течение 10 минут.</p>
              {qr && <img className="qr" src={qr} width={280} height={280} alt="QR-код подключения телефона" />}
              <textarea className="link-field" readOnly rows={4} value={invite.uri} aria-label="Ссылка подключения" />
              <p className="panel-hint">Откройте Velmora на телефоне и нажмите «Сканировать QR-код с компьютера». Код одноразовый и подключает телефон к этому же аккаунту.</p>
              <button type="button" className="btn primary" onClick={() => void copy()}>{copied ? "Скопировано ✓" : "Копировать ссылку"}</button>
            </>
          )}
        </section>
      )}
      {error && <p className="form-error" role="alert">{error}</p>}
    </Dialog>
  );
}
