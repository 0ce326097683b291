// The plain and the dangerous confirmation dialogs, mounted once by the root.
import { useEffect, useRef, useState } from "react";
import { Dialog } from "./Dialog";
import { Icon } from "./controls";
import { answerConfirm, answerDanger, confirmStore, dangerStore, wordMatches, type DangerRequest } from "./confirm";
import { useStore } from "./store";
import { errorText } from "./format";

function PlainConfirm() {
  const req = useStore(confirmStore);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const okRef = useRef<HTMLButtonElement>(null);
  if (!req) return null;
  return (
    <Dialog
      key={req.title + String(req.answer)}
      title={req.title}
      size="sm"
      role="alertdialog"
      onClose={() => answerConfirm(false)}
      initialFocus={req.danger ? cancelRef : okRef}
    >
      {req.message && <p className="dialog-text">{req.message}</p>}
      <div className="dialog-actions">
        <button ref={cancelRef} type="button" className="btn secondary" onClick={() => answerConfirm(false)}>
          {req.cancelLabel ?? "Отмена"}
        </button>
        <button ref={okRef} type="button" className={`btn ${req.danger ? "danger" : "primary"}`} onClick={() => answerConfirm(true)}>
          {req.confirmLabel ?? "Подтвердить"}
        </button>
      </div>
    </Dialog>
  );
}

function DangerConfirmBody({ req }: { req: DangerRequest }) {
  const [word, setWord] = useState("");
  const [secret, setSecret] = useState("");
  const [armed, setArmed] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  const cancelRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const t = setTimeout(() => setArmed(true), 700);
    return () => clearTimeout(t);
  }, []);
  const needSecret = req.secretLabel !== undefined;
  const disabled = !armed || running || (needSecret && secret === "") || (req.word !== undefined && !wordMatches(word, req.word));
  const run = async () => {
    if (disabled) return;
    setRunning(true);
    setError("");
    try {
      await req.run(secret);
      answerDanger(true);
    } catch (e) {
      setError("Не выполнено: " + errorText(e));
      setSecret("");
      setRunning(false);
    }
  };
  const noEnter = (e: React.KeyboardEvent) => {
    if (e.key === "Enter") e.preventDefault();
  };
  return (
    <Dialog title={req.title} size="md" role="alertdialog" onClose={() => answerDanger(false)} initialFocus={cancelRef} closable={!running}>
      <p className="danger-lead">
        <Icon name="warning" />
        <strong>Это действие нельзя отменить.</strong>
      </p>
      <ul className="danger-list">
        {req.consequences.map((c, i) => (
          <li key={i}>{c}</li>
        ))}
      </ul>
      {req.word !== undefined && (
        <label className="field">
          <span>
            Чтобы подтвердить, введите <strong className="selectable">{req.word}</strong>
          </span>
          <input value={word} onChange={(e) => setWord(e.target.value)} onKeyDown={noEnter} autoComplete="off" />
        </label>
      )}
      {needSecret && (
        <label className="field">
          <span>{req.secretLabel}</span>
          <input
            type="password"
            value={secret}
            onChange={(e) => setSecret(e.target.value)}
            onKeyDown={noEnter}
            autoComplete={req.secretAutocomplete ?? "off"}
          />
        </label>
      )}
      {error && <p className="form-error" role="alert">{error}</p>}
      <div className="dialog-actions">
        <button ref={cancelRef} type="button" className="btn secondary" disabled={running} onClick={() => answerDanger(false)}>
          Отмена
        </button>
        <button
          type="button"
          className="btn danger"
          disabled={disabled}
          onKeyDown={(e) => {
            if ((e.key === "Enter" || e.key === " ") && e.repeat) e.preventDefault();
          }}
          onClick={run}
        >
          {running ? "Выполняется…" : req.confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}

function DangerConfirm() {
  const req = useStore(dangerStore);
  if (!req) return null;
  return <DangerConfirmBody key={String(req.answer)} req={req} />;
}

export function ConfirmDialogs() {
  return (
    <>
      <PlainConfirm />
      <DangerConfirm />
    </>
  );
}
