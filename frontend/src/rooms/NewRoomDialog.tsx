// The new-room form: name, first members and the no-agents flag; the room it made goes to the caller.
import { useRef, useState } from "react";
import { call } from "../bridge/host";
import { Dialog } from "../kit/Dialog";
import type { RoomView } from "../frame/rooms";
import { why } from "./text";

/** The members field split at runs of white space and commas, empty pieces left out. */
export function splitMembers(text: string): string[] {
  return text.split(/[\s,]+/u).filter(Boolean);
}

export function NewRoomDialog({ onCreated, onClose }: { onCreated: (room: RoomView) => void; onClose: () => void }) {
  const [name, setName] = useState("");
  const [members, setMembers] = useState("");
  const [noAgents, setNoAgents] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const nameRef = useRef<HTMLInputElement>(null);

  const create = async (e: React.FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      const view = await call<RoomView>("App", "CreateRoom", name, splitMembers(members), noAgents);
      setBusy(false);
      onCreated(view);
    } catch (err) {
      setBusy(false);
      setError(why(err));
    }
  };

  return (
    <Dialog title="Новая комната" onClose={onClose} initialFocus={nameRef} closable={!busy}>
      <form className="dialog-form" onSubmit={create}>
        <label className="field">
          <span>Название</span>
          <input ref={nameRef} required value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="field">
          <span>Участники (логины людей и своих агентов через пробел)</span>
          <input value={members} placeholder="maria oleg" autoComplete="off" spellCheck={false} onChange={(e) => setMembers(e.target.value)} />
        </label>
        <label className="check">
          <input type="checkbox" checked={noAgents} onChange={(e) => setNoAgents(e.target.checked)} />
          <span>Без агентов: ИИ-агенты не смогут читать и писать сюда</span>
        </label>
        <p className="panel-hint">Текст комнат, где есть агенты, уходит в Anthropic вместе с запросом к модели.</p>
        {error && <p className="form-error" role="alert">{error}</p>}
        <div className="dialog-actions">
          <button type="button" className="btn secondary" onClick={onClose}>Отмена</button>
          <button type="submit" className="btn primary" disabled={busy}>Создать</button>
        </div>
      </form>
    </Dialog>
  );
}
