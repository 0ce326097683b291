// The audit tab: the server's journal, fifty entries a page, newest first.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../kit/format";
import { auditActionLabel, dateTime } from "./labels";
import { nextAuditPage, showMore, type AuditState } from "./auditPages";

export function AuditTab() {
  const [state, setState] = useState<AuditState>({ entries: [], more: false });
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const alive = useRef(true);
  const shown = useRef<AuditState>(state);

  const loadPage = useCallback(async () => {
    setLoading(true);
    try {
      const next = await nextAuditPage(shown.current);
      if (!alive.current) return;
      shown.current = next;
      setState(next);
      setError("");
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void loadPage();
    return () => void (alive.current = false);
  }, [loadPage]);

  return (
    <div className="admin-audit">
      <p className="muted">Входы, роли, блокировки, приглашения, настройки и тревога. Содержимое сообщений в журнал не попадает.</p>
      {error && <p className="form-error" role="alert">{error}</p>}
      <table className="admin-table">
        <thead>
          <tr>
            <th>Когда</th>
            <th>Кто</th>
            <th>Что</th>
            <th>Подробности</th>
          </tr>
        </thead>
        <tbody>
          {state.entries.map((e) => (
            <tr key={e.id} data-audit={e.id}>
              <td>{dateTime(e.t)}</td>
              <td>{e.actor || "сервер"}</td>
              <td>{auditActionLabel(e.action)}</td>
              <td className="selectable">{e.detail}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {state.entries.length === 0 && !loading && !error && <p className="muted">Записей нет</p>}
      {showMore(state) && (
        <button type="button" className="btn secondary" disabled={loading} onClick={() => void loadPage()}>
          {loading ? "Загрузка…" : "Показать ещё"}
        </button>
      )}
    </div>
  );
}
