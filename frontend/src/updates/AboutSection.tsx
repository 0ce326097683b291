// "О программе": the program's version, the server, the account and this device, and the update
// region that checks, installs and restarts into a newer release.
import { useEffect, useState } from "react";
import { useStore } from "../kit/store";
import { errorText, sizeText } from "../kit/format";
import { Spinner } from "../kit/controls";
import { Group, Hint } from "../settings/fields";
import type { SectionProps } from "../settings/sections";
import type { FrameStatus } from "../frame/Frame";
import { percent, updates, versionText, type UpdateState, type UpdateStore } from "./store";

const roles: Record<string, string> = { owner: "владелец", admin: "администратор", member: "участник", agent: "агент" };

export function roleText(role: string | undefined): string {
  return roles[role ?? ""] ?? role ?? "";
}

type AboutStatus = FrameStatus & { server?: string };

export function serverLine(s: AboutStatus): string {
  let version: string;
  if (s.serverVersion) version = s.serverVersion;
  else if (s.serverOutdated) version = "версия не сообщается: сервер не обновлён";
  else if (s.online) version = "—";
  else version = "нет связи";
  return (s.server ?? "") + " · " + version;
}

function UpdateRegion({ st, store }: { st: UpdateState; store: UpdateStore }) {
  const [restartError, setRestartError] = useState("");
  const info = st.info;
  if (!info) return null;
  let body;
  if (!info.enabled) {
    body = <Hint>{info.reason ?? ""}</Hint>;
  } else if (info.ready) {
    body = (
      <>
        <p>{"Velmora " + info.ready + " установлена. Новая версия запустится после перезапуска."}</p>
        <div className="settings-row">
          <button
            type="button"
            className="btn primary"
            onClick={() => {
              setRestartError("");
              store.restart().catch((e) => setRestartError(errorText(e)));
            }}
          >
            Перезапустить
          </button>
        </div>
        {restartError && (
          <p className="form-error" role="alert">
            {restartError}
          </p>
        )}
      </>
    );
  } else if (st.installing) {
    const pct = percent(st.done, st.total);
    body = (
      <>
        <p aria-live="polite">{"Загрузка Velmora " + (info.version ?? "") + ": " + pct + "%"}</p>
        <progress className="update-progress" max={100} value={pct} aria-label="Загрузка обновления" />
        <div className="settings-row">
          <button type="button" className="btn secondary" onClick={() => void store.cancel().catch(() => {})}>
            Отменить
          </button>
        </div>
      </>
    );
  } else if (info.available) {
    body = (
      <>
        <p>{"Доступна Velmora " + (info.version ?? "") + (info.size ? ", " + sizeText(info.size) : "") + "."}</p>
        {info.notes && <p className="update-notes">{info.notes}</p>}
        <div className="settings-row">
          <button type="button" className="btn primary" onClick={() => void store.install().catch(() => {})}>
            Установить
          </button>
        </div>
      </>
    );
  } else {
    body = (
      <>
        <Hint>Новая версия приходит с вашего сервера, подписанная ключом владельца. Velmora проверяет подпись и контрольную сумму перед установкой.</Hint>
        <div className="settings-row">
          <button type="button" className="btn secondary" disabled={st.checking} onClick={() => void store.check()}>
            {st.checking && <Spinner size={14} label="Проверка" />}
            Проверить обновления
          </button>
        </div>
      </>
    );
  }
  return (
    <Group title="Обновление" className="update-region">
      {body}
      {st.error && (
        <p className="form-error" role="alert">
          {st.error}
        </p>
      )}
    </Group>
  );
}

export function AboutView({ status, st, store }: { status: AboutStatus; st: UpdateState; store: UpdateStore }) {
  return (
    <div className="settings-section about-section">
      <dl className="about-facts">
        <dt>Версия</dt>
        <dd>{"Velmora " + versionText(st.info?.current)}</dd>
        <dt>Сервер</dt>
        <dd>{serverLine(status)}</dd>
        <dt>Аккаунт</dt>
        <dd>{(status.username ?? "") + " · " + roleText(status.role)}</dd>
        <dt>Это устройство</dt>
        <dd>{"№ " + (status.deviceId ?? "")}</dd>
      </dl>
      <UpdateRegion st={st} store={store} />
      <Hint>Закрытый мессенджер со сквозным шифрованием. Сообщения шифруются на устройствах, сервер хранит только зашифрованное.</Hint>
    </div>
  );
}

export function AboutSection({ status }: SectionProps) {
  const st = useStore(updates.state);
  useEffect(() => {
    void updates.refresh();
  }, []);
  return <AboutView status={status as AboutStatus} st={st} store={updates} />;
}
