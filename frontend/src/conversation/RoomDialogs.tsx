// The room view's dialogs: deleting (here or for everybody, with the reason when refused),
// forwarding into another room with the agent warning, the pinned list and large files.
import { useRef, useState } from "react";
import { call } from "../bridge/host";
import { Dialog } from "../kit/Dialog";
import { errorText } from "../kit/format";
import { notify } from "../kit/notices";
import { linePreview } from "./data";
import { links, newKey } from "../filelinks/store";
import { dialogLines, type LinkCheck } from "../filelinks/texts";
import type { LineView, Room } from "./types";

/** Why deleting for everybody is refused, or "" when it is allowed. */
export function deleteForAllRefusal(room: Room, lines: LineView[]): string {
  const a = room.actions;
  if (!a || !a.mutations) return a?.reason || "недоступно в этой комнате";
  if (lines.some((l) => l.deleted)) return "среди выбранных есть уже удалённые";
  if (lines.some((l) => !l.canDelete))
    return a.admin ? "среди выбранных есть нерасшифрованные" : `можно удалять только свои сообщения и только в течение ${a.editHours || 48} ч после отправки`;
  return "";
}

export function DeleteDialog({ room, lines, onClose, onDone }: { room: Room; lines: LineView[]; onClose: () => void; onDone: (ids: number[], forAll: boolean) => void }) {
  const cancel = useRef<HTMLButtonElement>(null);
  const [busy, setBusy] = useState(false);
  const ids = lines.map((l) => l.id);
  const refusal = deleteForAllRefusal(room, lines);
  const run = (forAll: boolean) => {
    setBusy(true);
    call("App", "DeleteMessages", room.id, ids, forAll).then(
      () => {
        onDone(ids, forAll);
        onClose();
      },
      (e) => {
        setBusy(false);
        notify({ text: "Не удалено: " + errorText(e), kind: "warning" });
      },
    );
  };
  return (
    <Dialog title={ids.length > 1 ? `Удалить ${ids.length} сообщ.?` : "Удалить сообщение?"} onClose={onClose} size="sm" initialFocus={cancel} role="alertdialog">
      <p>«У меня» — исчезнет только на этом устройстве. «У всех» — у всех участников вместо текста останется «Сообщение удалено».</p>
      <p className="muted">Удаление не отменяет того, что кто-то уже прочитал или сохранил.</p>
      {refusal && <p className="muted">{"Удалить у всех нельзя: " + refusal}</p>}
      <div className="dialog-actions">
        <button ref={cancel} type="button" className="btn secondary" onClick={onClose}>Отмена</button>
        <button type="button" className="btn danger" disabled={busy} onClick={() => run(false)}>Удалить у меня</button>
        <button type="button" className="btn danger" disabled={busy || !!refusal} title={refusal ? "Удалить у всех нельзя: " + refusal : undefined} onClick={() => run(true)}>
          Удалить у всех
        </button>
      </div>
    </Dialog>
  );
}

interface ForwardCheck {
  room?: string;
  agentWarning?: boolean;
  agents?: string[];
  files?: number;
}

export function ForwardDialog({ from, rooms, ids, onClose, onDone }: { from: Room; rooms: Room[]; ids: number[]; onClose: () => void; onDone: () => void }) {
  const [filter, setFilter] = useState("");
  const [warnFor, setWarnFor] = useState<{ room: Room; check: ForwardCheck } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const q = filter.trim().toLowerCase();
  const shown = rooms.filter((r) => !r.readOnly && r.name.toLowerCase().includes(q));

  const forward = (to: Room) => {
    setBusy(true);
    setError("");
    call("App", "ForwardMessages", from.id, ids, to.id).then(
      () => {
        notify({ text: `Переслано в «${to.name}»`, kind: "success" });
        onDone();
        onClose();
      },
      (e) => {
        setBusy(false);
        setError(errorText(e));
      },
    );
  };
  const choose = (to: Room) => {
    setError("");
    call<ForwardCheck>("App", "CheckForward", from.id, ids, to.id).then(
      (c) => {
        if (c?.agentWarning) setWarnFor({ room: to, check: c });
        else forward(to);
      },
      (e) => setError(errorText(e)),
    );
  };

  return (
    <Dialog title={ids.length > 1 ? `Переслать ${ids.length} сообщ.` : "Переслать сообщение"} onClose={onClose} closable={!busy}>
      {busy ? (
        <p>Пересылка… файлы загружаются заново под новым ключом</p>
      ) : warnFor ? (
        <>
          <p>
            {`В комнате «${warnFor.room.name}» есть агенты: ${(warnFor.check.agents ?? []).join(", ")}. Они прочитают пересланное, а исходная комната была без агентов.`}
          </p>
          <div className="dialog-actions">
            <button type="button" className="btn secondary" onClick={() => setWarnFor(null)}>Назад</button>
            <button type="button" className="btn primary" onClick={() => forward(warnFor.room)}>{`Переслать в «${warnFor.room.name}»`}</button>
          </div>
        </>
      ) : (
        <>
          <label className="field">
            <input type="search" placeholder="Найти комнату" aria-label="Найти комнату" value={filter} onChange={(e) => setFilter(e.target.value)} />
          </label>
          <div className="pick-list" role="list">
            {shown.length === 0 && <p className="muted">Комнат не найдено</p>}
            {shown.map((r) => (
              <button key={r.id} type="button" className="pick-row" onClick={() => choose(r)}>
                <span>{"# " + r.name}</span>
                {r.id === from.id && <span className="muted">эта комната</span>}
                {!r.noAgents && (r.members ?? []).some((m) => m.agent) && <span className="muted">🤖 с агентом</span>}
              </button>
            ))}
          </div>
        </>
      )}
      {error && <p className="form-error">{error}</p>}
    </Dialog>
  );
}

/** Every line listed here is pinned, whatever flag its record carries, so its button always unpins. */
export function PinsDialog({ pins, admin, onClose, onJump, onUnpin }: { pins: LineView[]; admin: boolean; onClose: () => void; onJump: (id: number) => void; onUnpin: (l: LineView) => void }) {
  return (
    <Dialog title="Закреплённые сообщения" onClose={onClose}>
      {pins.length === 0 && <p className="muted">Закреплённых сообщений нет</p>}
      <div className="pick-list">
        {pins.map((p) => (
          <div key={p.id} className="pin-row">
            <button type="button" className="pick-row" onClick={() => onJump(p.id)}>
              <strong>{p.from}</strong>
              <span>{linePreview(p)}</span>
            </button>
            {admin && <button type="button" className="btn sm ghost" onClick={() => onUnpin({ ...p, pinned: true })}>Открепить</button>}
          </div>
        ))}
      </div>
    </Dialog>
  );
}

/** Sends one file by link: a preparation line while it is hashed, the warning when it fails. */
export async function sendByLink(room: number, file: { path: string; name: string }, warn: (text: string) => void): Promise<void> {
  const key = newKey();
  links().addPrep({ key, room, name: file.name, done: 0, total: 0 });
  try {
    await call("App", "SendLink", room, file.path, key);
  } catch (e) {
    warn("Файл не отправлен: " + errorText(e));
  } finally {
    links().dropPrep(key);
  }
}

/** Each large file in turn: what sending it by link means, and the choice. */
export function LargeFileDialog({
  room,
  files,
  onClose,
  warn,
}: {
  room: number;
  files: { file: { path: string; name: string }; check: Record<string, unknown> }[];
  onClose: () => void;
  warn: (text: string) => void;
}) {
  const [i, setI] = useState(0);
  const cur = files[i];
  if (!cur) return null;
  const { lines, canSend } = dialogLines(cur.check as unknown as LinkCheck);
  const next = () => (i + 1 < files.length ? setI(i + 1) : onClose());
  return (
    <Dialog title="Большой файл" onClose={onClose} size="sm">
      {lines.map((l, k) => (
        <p key={k}>{l}</p>
      ))}
      <div className="dialog-actions">
        {canSend ? (
          <>
            <button type="button" className="btn ghost" onClick={next}>Отмена</button>
            <button
              type="button"
              className="btn primary"
              onClick={() => {
                void sendByLink(room, cur.file, warn);
                next();
              }}
            >
              Отправить по ссылке
            </button>
          </>
        ) : (
          <button type="button" className="btn primary" onClick={next}>Понятно</button>
        )}
      </div>
    </Dialog>
  );
}
