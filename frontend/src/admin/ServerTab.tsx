// The server tab: the server's counters and the form of its settings.
import { useCallback, useEffect, useRef, useState } from "react";
import { call, has } from "../bridge/host";
import { errorText } from "../kit/format";
import { notify } from "../kit/notices";
import { serverSize, shareText, uptimeText } from "./labels";
import { changedKeys, checkChanges, shownGroups, type SettingsMap } from "./serverSettings";
import type { AdminStatus, ServerStats } from "./types";

export function versionText(status: AdminStatus): string {
  if (status.serverVersion) return status.serverVersion;
  if (status.serverOutdated) return "версия не сообщается: сервер не обновлён";
  return status.online ? "—" : "нет связи";
}

/** The state block's lines, label and text. */
export function statsLines(s: ServerStats, status: AdminStatus): [string, string][] {
  return [
    ["Версия", versionText(status)],
    ["Люди и устройства", `${s.users} чел., ${s.devices} устр., в сети ${s.online}`],
    ["Нагрузка", `${Number(s.load ?? 0).toFixed(2)} на ${s.cpus} CPU`],
    ["Память процесса", `${serverSize(s.sysBytes)} (куча ${serverSize(s.heapBytes)})`],
    ["Данные", `${serverSize(s.dataBytes)} из ${serverSize(s.maxDataBytes)} (${shareText(s.dataBytes, s.maxDataBytes)}), файл базы ${serverSize(s.dbBytes)}`],
    ["Файлы", `${s.files} шт., ${serverSize(s.fileBytes)}`],
    ["Диск", `свободно ${serverSize(s.diskFree)} из ${serverSize(s.diskTotal)}`],
    ["Сообщения", `${s.messages} на сервере, служебных ${s.directs}`],
    ["Работает", `${uptimeText(s.uptimeSecs)}, ${s.tasks ?? 0}`],
  ];
}

const textsOf = (m: SettingsMap) => Object.fromEntries(Object.entries(m).map(([k, v]) => [k, String(v)]));

export function ServerTab({ status }: { status: AdminStatus }) {
  const [stats, setStats] = useState<ServerStats | null>(null);
  const [server, setServer] = useState<SettingsMap>({});
  const [texts, setTexts] = useState<Record<string, string>>({});
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const alive = useRef(true);
  const owner = status.role === "owner";

  const load = useCallback(async () => {
    const [st, set] = await Promise.allSettled([
      has("App", "AdminStats") ? call<ServerStats>("App", "AdminStats") : Promise.resolve(null),
      has("App", "AdminServerSettings") ? call<SettingsMap>("App", "AdminServerSettings") : Promise.resolve(null),
    ]);
    if (!alive.current) return;
    const failure = [st, set].find((r) => r.status === "rejected") as PromiseRejectedResult | undefined;
    setError(failure ? errorText(failure.reason) : "");
    if (st.status === "fulfilled" && st.value) setStats(st.value);
    if (set.status === "fulfilled" && set.value && typeof set.value === "object") {
      setServer(set.value);
      setTexts(textsOf(set.value));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => void (alive.current = false);
  }, [load]);

  const changed = changedKeys(server, texts);
  const groups = shownGroups(server);

  const save = async () => {
    const checked = checkChanges(server, texts);
    if ("error" in checked) {
      notify({ text: checked.error, kind: "error" });
      return;
    }
    setSaving(true);
    try {
      const now = await call<SettingsMap>("App", "AdminSetServerSettings", checked.changes);
      if (!alive.current) return;
      const next = now && typeof now === "object" ? now : { ...server, ...checked.changes };
      setServer(next);
      setTexts(textsOf(next));
      notify({ text: "Настройки сервера сохранены", kind: "success" });
    } catch (e) {
      notify({ text: errorText(e), kind: "error" });
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  return (
    <div className="admin-server">
      <div className="admin-heading">
        <h3>Состояние</h3>
        <button type="button" className="btn secondary sm" onClick={() => void load()}>
          Обновить
        </button>
      </div>
      {error && <p className="form-error" role="alert">{error}</p>}
      {stats && (
        <dl className="admin-stats">
          {statsLines(stats, status).map(([label, text]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{text}</dd>
            </div>
          ))}
        </dl>
      )}
      {groups.length > 0 && (
        <form
          className="admin-settings"
          onSubmit={(e) => {
            e.preventDefault();
          }}
        >
          {groups.map((g) => (
            <section key={g.group} className="admin-group">
              <h3>{g.group}</h3>
              {g.specs.map((s) => (
                <label key={s.key} className="field">
                  <span>
                    {s.label}
                    {s.ownerOnly && <span className="muted"> · только владелец</span>}
                  </span>
                  <input
                    inputMode="numeric"
                    name={s.key}
                    value={texts[s.key] ?? ""}
                    disabled={saving || (s.ownerOnly && !owner)}
                    onChange={(e) => setTexts((t) => ({ ...t, [s.key]: e.target.value }))}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") e.preventDefault();
                    }}
                  />
                  {s.hint && <small className="muted">{s.hint}</small>}
                </label>
              ))}
              <p className="muted admin-group-hint">{g.hint}</p>
            </section>
          ))}
          {has("App", "AdminSetServerSettings") && (
            <button type="button" className="btn primary" disabled={changed.length === 0 || saving} onClick={() => void save()}>
              Сохранить{changed.length > 0 ? ` (${changed.length})` : ""}
            </button>
          )}
        </form>
      )}
    </div>
  );
}
