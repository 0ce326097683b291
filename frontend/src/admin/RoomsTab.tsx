// The rooms tab: every room of the server with its counters and its server-side settings.
import { useState } from "react";
import { has } from "../bridge/host";
import { changeRoutine } from "./change";
import { useAdminList } from "./useAdminList";
import { dateTime } from "./labels";
import { clearRoom, retentionOptions, setRetention, toggleAgents, toggleClosed } from "./roomOps";
import type { AdminRoom } from "./types";

export function RoomsTab() {
  const { list: rooms, error, load } = useAdminList<AdminRoom>("AdminRooms");
  const [busy, setBusy] = useState(false);

  const change = changeRoutine(setBusy, load);
  const canUpdate = has("App", "UpdateRoom");

  return (
    <div className="admin-rooms">
      {error && <p className="form-error" role="alert">{error}</p>}
      {rooms === null ? (
        !error && <p className="muted">Загрузка…</p>
      ) : rooms.length === 0 ? (
        <p className="muted">Комнат нет</p>
      ) : (
        <ul className="admin-list">
          {rooms.map((r) => (
            <li key={r.id} className="admin-room" data-admin-room={r.id}>
              <div>
                <strong>#{r.name}</strong>
              </div>
              <div className="muted">
                № {r.id} · создал {r.createdBy || "—"} {dateTime(r.created)} · участников {r.members} · на сервере {r.messages} сообщ.
              </div>
              <div className="admin-controls">
                {canUpdate && (
                  <label className="field admin-retention">
                    <span>Исчезающие</span>
                    <select
                      value={r.retentionSecs}
                      disabled={busy}
                      onChange={(e) => void setRetention(r, Number(e.target.value), change)}
                    >
                      {retentionOptions(r).map((c) => (
                        <option key={c.secs} value={c.secs}>
                          {c.label}
                        </option>
                      ))}
                    </select>
                  </label>
                )}
                {canUpdate && (
                  <button type="button" className="btn secondary" disabled={busy} onClick={() => void toggleAgents(r, change)}>
                    {r.noAgents ? "Разрешить агентов…" : "Без агентов…"}
                  </button>
                )}
                {canUpdate && (
                  <button type="button" className="btn secondary" disabled={busy} onClick={() => void toggleClosed(r, change)}>
                    {r.closed ? "Открыть для переписки…" : "Закрыть для переписки…"}
                  </button>
                )}
                {has("App", "ClearRoom") && (
                  <button type="button" className="btn danger" disabled={busy} onClick={() => void clearRoom(r, load)}>
                    Очистить на сервере…
                  </button>
                )}
              </div>
              <div className="muted">
                {r.closed ? "Закрыта для переписки" : "Открыта"} · {r.noAgents ? "без агентов" : "агенты разрешены"}
                {r.transcribe ? " · голосовые расшифровывает сервер" : ""}
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
