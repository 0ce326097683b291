// The security section's two dialogs: entering without the passphrase (it is checked and handed
// to the desktop keyring) and changing this device's passphrase.
import { useState } from "react";
import { call } from "../../bridge/host";
import { Dialog } from "../../kit/Dialog";
import { errorText } from "../../kit/format";
import { notify } from "../../kit/notices";
import { passStrength, strengthLine } from "../../access/strength";
import { changeProblem, changeReady } from "../passphraseRules";

const noEnter = (e: React.KeyboardEvent) => {
  if (e.key === "Enter") e.preventDefault();
};

export function NoPassphraseDialog({ onClose }: { onClose: () => void }) {
  const [pass, setPass] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const close = () => {
    if (!busy) onClose();
  };
  const run = async () => {
    if (busy || pass === "") return;
    setBusy(true);
    setError("");
    try {
      await call("App", "SetLockMode", "none", pass);
      setPass("");
      setBusy(false);
      onClose();
      notify({ text: "Теперь окно открывается без пароля", kind: "success" });
    } catch (e) {
      setBusy(false);
      setError(errorText(e));
    }
  };
  return (
    <Dialog title="Входить без пароля?" size="sm" onClose={close} closable={!busy}>
      <p className="dialog-text">
        Окно будет открываться сразу, как Telegram без код-пароля: пароль сохранит система для вашей учётной записи на этом компьютере, в связке ключей рабочего стола, которая открывается вместе с вашим входом в систему.
      </p>
      <p className="dialog-text muted">
        Любой, кто сядет за этот компьютер под вашей учётной записью, увидит переписку. Файлы Velmora, скопированные на другой компьютер, без пароля всё равно не открыть. «Заблокировать» закрывает окно до ввода пароля.
      </p>
      <label className="field">
        <span>Пароль устройства</span>
        <input type="password" autoComplete="off" value={pass} disabled={busy} onChange={(e) => setPass(e.target.value)} onKeyDown={noEnter} />
      </label>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="btn secondary" disabled={busy} onClick={close}>
          Отмена
        </button>
        <button type="button" className="btn primary" disabled={busy || pass === ""} onClick={() => void run()}>
          {busy ? "Проверяю…" : "Входить без пароля"}
        </button>
      </div>
    </Dialog>
  );
}

export function ChangePassphraseDialog({ onClose }: { onClose: () => void }) {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [again, setAgain] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const close = () => {
    if (!busy) onClose();
  };
  const strength = passStrength(next);
  const hideStrength = current !== "" && [...next].length < 10;
  const line = error || changeProblem(current, next, again);
  const edit = (set: (v: string) => void) => (e: React.ChangeEvent<HTMLInputElement>) => {
    set(e.target.value);
    setError("");
  };
  const run = async () => {
    if (busy || !changeReady(current, next, again)) return;
    setBusy(true);
    setError("");
    try {
      await call("App", "ChangePassphrase", current, next);
      setBusy(false);
      onClose();
      notify({ text: "Пароль устройства изменён", kind: "success" });
    } catch (e) {
      setBusy(false);
      setError(errorText(e));
    }
  };
  return (
    <Dialog title="Сменить пароль устройства" size="sm" onClose={close} closable={!busy}>
      <p className="dialog-text muted">
        Пароль открывает зашифрованные данные этого компьютера. На других устройствах и на сервере ничего не меняется. Забытый пароль не восстановить: устройство придётся подключать заново.
      </p>
      <label className="field">
        <span>Текущий пароль</span>
        <input type="password" autoComplete="off" value={current} disabled={busy} onChange={edit(setCurrent)} onKeyDown={noEnter} />
      </label>
      <label className="field">
        <span>Новый пароль</span>
        <input
          type="password"
          autoComplete="off"
          placeholder="минимум 10 символов"
          value={next}
          disabled={busy}
          onChange={edit(setNext)}
          onKeyDown={noEnter}
        />
        {strength && !hideStrength && (
          <span className={`strength strength-${strength.level}`} data-level={strength.level} aria-live="polite">
            <span className="strength-bar" aria-hidden="true">
              <i />
              <i />
              <i />
            </span>
            {strengthLine(strength)}
          </span>
        )}
      </label>
      <label className="field">
        <span>Новый пароль ещё раз</span>
        <input type="password" autoComplete="off" value={again} disabled={busy} onChange={edit(setAgain)} onKeyDown={noEnter} />
      </label>
      {line && (
        <p className="form-error" role="alert">
          {line}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="btn secondary" disabled={busy} onClick={close}>
          Отмена
        </button>
        <button type="button" className="btn primary" disabled={busy || !changeReady(current, next, again)} onClick={() => void run()}>
          {busy ? "Сохраняю…" : "Сменить пароль"}
        </button>
      </div>
    </Dialog>
  );
}
