// The access screen: joining a server by invite on first run, and unlocking the account, with
// the remembered passphrase tried at most once per page load.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { call, callIf, has, on } from "../bridge/host";
import { windowHost, type Link } from "../bridge/windowHost";
import { errorText } from "../kit/format";
import { Icon } from "../kit/controls";
import { inviteProblem, parseInvite } from "./invite";
import { passStrength, strengthLine } from "./strength";

let rememberedTried = false;

/** Tests of a fresh page start from a clean flag. */
export function resetRememberedForTests(): void {
  rememberedTried = false;
}

export interface AccessProps {
  hasAccount: boolean;
  noLock: boolean;
  onSuccess: () => void;
}

function SubmitButton({ busy, label }: { busy: boolean; label: string }) {
  return (
    <button type="submit" className="btn primary block lg" disabled={busy}>
      {busy ? "Подключаюсь…" : label}
    </button>
  );
}

function Brand() {
  return (
    <div className="access-brand">
      <span className="access-logo" aria-hidden="true">
        <svg viewBox="0 0 48 48" width="44" height="44">
          <defs>
            <linearGradient id="vlg" x1="0" y1="0" x2="1" y2="1">
              <stop offset="0" stopColor="var(--c-accent-hover)" />
              <stop offset="1" stopColor="var(--c-accent)" />
            </linearGradient>
          </defs>
          <rect width="48" height="48" rx="14" fill="url(#vlg)" />
          <path d="M13 15l11 19 11-19" fill="none" stroke="var(--c-accent-text)" strokeWidth="4" strokeLinecap="round" strokeLinejoin="round" />
        </svg>
      </span>
      <h1 className="access-title">Velmora</h1>
    </div>
  );
}

function Steps({ step }: { step: "invite" | "profile" }) {
  return (
    <ol className="steps" aria-label="Шаг регистрации">
      <li className={step === "invite" ? "current" : "done"} aria-current={step === "invite" ? "step" : undefined}>1</li>
      <li className="steps-line" aria-hidden="true" />
      <li className={step === "profile" ? "current" : ""} aria-current={step === "profile" ? "step" : undefined}>2</li>
    </ol>
  );
}

function FirstRun({ onSuccess }: { onSuccess: () => void }) {
  const [step, setStep] = useState<"invite" | "profile">("invite");
  const [invite, setInvite] = useState("");
  const [login, setLogin] = useState("");
  const [device, setDevice] = useState("");
  const [pass, setPass] = useState("");
  const [pass2, setPass2] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const loginRef = useRef(login);
  loginRef.current = login;

  useEffect(() => {
    callIf<string>("App", "DeviceName", "").then((n) => typeof n === "string" && setDevice((d) => d || n), () => {});
  }, []);

  useEffect(() => {
    return windowHost.registerLinkHandler((link: Link) => {
      if (link.kind !== "invite" && link.kind !== "device" && link.kind !== "family") return false;
      const text = link.uri ?? "";
      setInvite(text);
      setStep("invite");
      setError("");
      if (loginRef.current === "") {
        const p = parseInvite(text);
        const user = p?.params.get("user") ?? link.user ?? "";
        if (user) setLogin(user);
      }
      return true;
    });
  }, []);

  const parsed = parseInvite(invite);

  const submitInvite = (e: FormEvent) => {
    e.preventDefault();
    if (!parseInvite(invite)) {
      setError(inviteProblem);
      return;
    }
    setError("");
    setStep("profile");
  };

  const submitProfile = async (e: FormEvent) => {
    e.preventDefault();
    if (!parsed) {
      setStep("invite");
      setError(inviteProblem);
      return;
    }
    if (pass !== pass2) {
      setError("Пароли не совпадают");
      return;
    }
    setError("");
    setBusy(true);
    try {
      await call("App", "Join", parsed.link, parsed.family ? "" : login, device, pass);
      setPass("");
      setPass2("");
      setBusy(false);
      onSuccess();
    } catch (err) {
      setBusy(false);
      setError(errorText(err));
    }
  };

  const strength = passStrength(pass);

  if (step === "invite") {
    return (
      <form className="access-form" onSubmit={submitInvite} noValidate>
        <Steps step="invite" />
        <h2>Присоединиться</h2>
        <p className="hint">Вставьте приглашение, которое вам прислал администратор.</p>
        <label className="field">
          <span>Приглашение</span>
          <textarea
            name="invite"
            rows={3}
            required
            placeholder="velmora://… или https://…/join#…"
            value={invite}
            onChange={(e) => setInvite(e.target.value)}
            autoFocus
            spellCheck={false}
          />
        </label>
        {error && <p className="form-error" role="alert">{error}</p>}
        <SubmitButton busy={busy} label="Продолжить" />
      </form>
    );
  }

  const from = parsed?.params.get("from");
  return (
    <form className="access-form" onSubmit={submitProfile} noValidate>
      <Steps step="profile" />
      <h2>Ваш профиль</h2>
      <div className="accepted">
        <span className="accepted-mark"><Icon name="check" size={16} /></span>
        <div className="accepted-text">
          <strong>Приглашение принято</strong>
          <span className="muted">{parsed?.host}</span>
        </div>
        <button type="button" className="btn ghost sm" onClick={() => { setStep("invite"); setError(""); }}>
          Изменить
        </button>
      </div>
      {parsed?.family ? (
        <p className="family-greeting">
          Здравствуйте! {from ? `Вас приглашает ${from}. ` : ""}Ваш логин: <strong>{parsed.params.get("login")}</strong>
        </p>
      ) : (
        <label className="field">
          <span>Логин</span>
          <input
            name="login"
            placeholder="например, alex"
            pattern="[A-Za-z0-9._\-]{2,32}"
            minLength={2}
            maxLength={32}
            required
            value={login}
            onChange={(e) => setLogin(e.target.value)}
            autoFocus
            spellCheck={false}
            autoCapitalize="off"
          />
        </label>
      )}
      <label className="field">
        <span>Пароль для этого компьютера</span>
        <input
          name="new-password"
          type="password"
          autoComplete="off"
          placeholder="минимум 10 символов"
          minLength={10}
          required
          value={pass}
          onChange={(e) => setPass(e.target.value)}
        />
        {strength && (
          <span className={`strength strength-${strength.level}`} data-level={strength.level} aria-live="polite">
            <span className="strength-bar" aria-hidden="true"><i /><i /><i /></span>
            {strengthLine(strength)}
          </span>
        )}
      </label>
      <label className="field">
        <span>Повторите пароль</span>
        <input name="repeat-password" type="password" autoComplete="off" minLength={10} required value={pass2} onChange={(e) => setPass2(e.target.value)} />
      </label>
      <details className="fold">
        <summary>Название устройства</summary>
        <label className="field">
          <span className="sr-only">Название устройства</span>
          <input name="device" value={device} onChange={(e) => setDevice(e.target.value)} />
        </label>
      </details>
      <p className="note">Пароль защищает ключи и историю только на этом компьютере. Его нельзя восстановить.</p>
      {error && <p className="form-error" role="alert">{error}</p>}
      <SubmitButton busy={busy} label="Создать профиль" />
    </form>
  );
}

function Unlock({ noLock, onSuccess }: { noLock: boolean; onSuccess: () => void }) {
  const [pass, setPass] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [linkWaits, setLinkWaits] = useState(false);
  const [shareWaits, setShareWaits] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const askLink = () => void windowHost.linkWaiting().then(setLinkWaits);
    const askShare = () => void windowHost.shareWaiting().then(setShareWaits);
    askLink();
    askShare();
    const offs = [on("link", askLink), on("share", askShare)];
    return () => offs.forEach((o) => o());
  }, []);

  useEffect(() => {
    if (!noLock || rememberedTried || !has("App", "UnlockRemembered")) return;
    rememberedTried = true;
    setBusy(true);
    call("App", "UnlockRemembered").then(
      () => {
        setBusy(false);
        onSuccess();
      },
      (err) => {
        setBusy(false);
        setError(errorText(err));
        setTimeout(() => field.current?.focus(), 0);
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError("");
    try {
      await call("App", "Unlock", pass);
      setPass("");
      setBusy(false);
      onSuccess();
    } catch (err) {
      setBusy(false);
      setError(errorText(err));
    }
  };

  return (
    <form className="access-form" onSubmit={submit}>
      <label className="field">
        <span>Пароль</span>
        <input
          ref={field}
          name="password"
          type="password"
          autoComplete="off"
          autoFocus
          value={pass}
          onChange={(e) => setPass(e.target.value)}
        />
      </label>
      {linkWaits && <p className="hint">После входа откроется комната из ссылки.</p>}
      {shareWaits && <p className="hint">После входа Velmora предложит выбрать комнату для файлов.</p>}
      {error && <p className="form-error" role="alert">{error}</p>}
      <SubmitButton busy={busy} label="Открыть" />
    </form>
  );
}

export function AccessScreen({ hasAccount, noLock, onSuccess }: AccessProps) {
  return (
    <main className="access" data-screen={hasAccount ? "unlock" : "first-run"}>
      <div className="access-card">
        <Brand />
        {hasAccount ? <Unlock noLock={noLock} onSuccess={onSuccess} /> : <FirstRun onSuccess={onSuccess} />}
      </div>
    </main>
  );
}
