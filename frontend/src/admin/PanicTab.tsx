// The panic tab: the owner's panic PIN, and the alarm buttons.
import { useState } from "react";
import { call, has } from "../bridge/host";
import { errorText } from "../kit/format";
import { notify } from "../kit/notices";
import { panicAll, panicServer, pinProblem } from "./panicOps";
import type { AdminStatus } from "./types";

const noEnter = (e: React.KeyboardEvent) => {
  if (e.key === "Enter") e.preventDefault();
};

function PinForm() {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [repeat, setRepeat] = useState("");
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);

  const save = async () => {
    const problem = pinProblem(next, repeat);
    setError(problem);
    if (problem) return;
    setSaving(true);
    try {
      await call("App", "SetPanicPIN", current, next);
      setCurrent("");
      setNext("");
      setRepeat("");
      notify({ text: "Тревожный PIN сохранён", kind: "success" });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const field = (label: string, value: string, set: (v: string) => void) => (
    <label className="field">
      <span>{label}</span>
      <input type="password" autoComplete="off" value={value} disabled={saving} onChange={(e) => set(e.target.value)} onKeyDown={noEnter} />
    </label>
  );

  return (
    <fieldset className="admin-fieldset">
      <legend>Тревожный PIN</legend>
      <p className="muted">Нужен для любой тревоги. Не совпадает с паролем устройства. Неверный PIN считается неудачной попыткой входа.</p>
      {field("Текущий (если задан)", current, setCurrent)}
      {field("Новый", next, setNext)}
      {field("Новый ещё раз", repeat, setRepeat)}
      {error && <p className="form-error" role="alert">{error}</p>}
      <button type="button" className="btn primary" disabled={saving || next === ""} onClick={() => void save()}>
        Сохранить PIN
      </button>
    </fieldset>
  );
}

export function PanicTab({ status }: { status: AdminStatus }) {
  const owner = status.role === "owner";
  return (
    <div className="admin-panic">
      {owner && has("App", "SetPanicPIN") && <PinForm />}
      {has("App", "Panic") && (
        <fieldset className="admin-fieldset">
          <legend>Тревожная кнопка</legend>
          <div className="admin-alarm">
            <h4>«Тревога: сервер»</h4>
            <p className="muted">
              Удалить все сообщения и файлы на сервере. Владелец; админ, если владелец разрешил (<code>admin_can_panic</code>).
            </p>
            <button type="button" className="btn danger" onClick={() => void panicServer()}>
              Тревога: сервер…
            </button>
          </div>
          {owner && (
            <div className="admin-alarm">
              <h4>«Тревога: всё»</h4>
              <p className="muted">Удалить всё на сервере, все аккаунты и данные на устройствах. Только владелец.</p>
              <button type="button" className="btn danger" onClick={() => void panicAll()}>
                Тревога: всё…
              </button>
            </div>
          )}
        </fieldset>
      )}
    </div>
  );
}
