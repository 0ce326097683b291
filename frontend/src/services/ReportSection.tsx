// The weekly summary ("Еженедельная сводка") below the support channels: its schedule, building it
// now, and the last summary with its saved file.
import { useCallback, useEffect, useRef, useState } from "react";
import { call, has } from "../bridge/host";
import { errorText } from "../kit/format";
import { notify } from "../kit/notices";
import { DAYS, HOURS, reportHint, type SupportReportResult, type SupportReportSettings } from "./reportForm";

const fail = (e: unknown) => void notify({ text: errorText(e), kind: "error" });

export function ReportSection() {
  const [s, setS] = useState<SupportReportSettings | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [gap, setGap] = useState("");
  const [last, setLast] = useState<SupportReportResult | null>(null);
  const alive = useRef(true);

  const load = useCallback(async () => {
    try {
      const r = await call<SupportReportSettings>("App", "SupportReportSettings");
      if (!alive.current) return;
      setS(r);
      setGap(String(r.gap));
      setError("");
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => void (alive.current = false);
  }, [load]);

  const run = async (body: () => Promise<void>) => {
    setBusy(true);
    try {
      await body();
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setBusy(false);
    }
  };
  const save = () =>
    run(async () => {
      if (!s) return;
      const n = Number(gap.trim());
      await call("App", "SaveSupportReportSettings", { ...s, gap: gap.trim() !== "" && Number.isFinite(n) ? n : 0 });
      notify({ text: s.on ? "Сводка включена" : "Настройки сводки сохранены", kind: "success" });
      await load();
    });
  const now = () =>
    run(async () => {
      const r = await call<SupportReportResult>("App", "SupportReportNow");
      if (!alive.current) return;
      setLast(r);
      notify({ text: "Сводка отправлена в «" + r.roomName + "»", kind: "success" });
      await load();
    });
  const fileAction = (obj: "App" | "System", name: string) => () => {
    if (last?.file) call(obj, name, last.file).catch(fail);
  };

  return (
    <section className="group report-section" aria-label="Еженедельная сводка">
      <h3>Еженедельная сводка</h3>
      <p className="muted">
        Окно раз в неделю считает обращения во всех каналах и присылает цифры вам в комнату «Сводки обращений» (в ней только вы, без агентов), а копию
        сохраняет файлом. Ответы с телефона тоже считаются: они в той же комнате канала. Текст переписки и имена в сводку не попадают.
      </p>
      {error && <p className="form-error" role="alert">{error}</p>}
      {!s ? (
        !error && <p className="muted">Загрузка…</p>
      ) : (
        <>
          <label className="check">
            <input type="checkbox" checked={s.on} disabled={busy} onChange={(e) => setS({ ...s, on: e.target.checked })} />
            {" Присылать сводку каждую неделю"}
          </label>
          <label className="field">
            <span>День</span>
            <select value={s.day} disabled={busy} onChange={(e) => setS({ ...s, day: Number(e.target.value) })}>
              {DAYS.map((d, i) => <option key={d} value={i + 1}>{d}</option>)}
            </select>
          </label>
          <label className="field">
            <span>Время</span>
            <select value={s.hour} disabled={busy} onChange={(e) => setS({ ...s, hour: Number(e.target.value) })}>
              {HOURS.map((h, i) => <option key={h} value={i}>{h}</option>)}
            </select>
          </label>
          <label className="field">
            <span>Новое обращение, если после ответа прошло больше, часов</span>
            <input type="number" min={1} max={72} value={gap} disabled={busy} onChange={(e) => setGap(e.target.value)} />
          </label>
          <label className="check">
            <input type="checkbox" checked={s.file} disabled={busy} onChange={(e) => setS({ ...s, file: e.target.checked })} />
            {" Сохранять файл .txt в папку загрузок Velmora"}
          </label>
          <p className="muted">{reportHint(s)}</p>
          <div className="row-buttons">
            <button type="button" className="btn primary" disabled={busy} onClick={() => void save()}>Сохранить</button>
            <button type="button" className="btn secondary" disabled={busy} onClick={() => void now()}>Собрать сводку сейчас</button>
          </div>
        </>
      )}
      {last && (
        <div className="report-last">
          <pre aria-label="Последняя сводка">{last.text}</pre>
          {last.file && (
            <div className="row-buttons">
              <code>{last.file}</code>
              {has("System", "OpenFile") && <button type="button" className="btn secondary sm" onClick={fileAction("System", "OpenFile")}>Открыть файл</button>}
              {has("App", "ShowInFolder") && <button type="button" className="btn secondary sm" onClick={fileAction("App", "ShowInFolder")}>Показать в папке</button>}
            </div>
          )}
        </div>
      )}
    </section>
  );
}
