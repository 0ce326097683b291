// The administration tab "Расшифровка": the server transcription service's providers, language,
// keys, models and limits, who may switch rooms on, and the service's usage.
import { useCallback, useEffect, useRef, useState } from "react";
import { call, has } from "../bridge/host";
import { errorText } from "../kit/format";
import { notify } from "../kit/notices";
import {
  buildPatch, errorTime, fallbackOptions, formOf, hasChanges, keyForm, languageOptions, LIMITS, moneyText, PROVIDERS, shownName, tallyText,
  type Patch, type ServerTranscription, type TranscribeForm,
} from "./transcribeForm";

const ok = (text: string) => void notify({ text, kind: "success" });
const fail = (e: unknown) => void notify({ text: errorText(e), kind: "error" });

export function TranscribeTab(_props: { status?: unknown }) {
  const [rec, setRec] = useState<ServerTranscription | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [adminsOnly, setAdminsOnly] = useState(false);
  const [form, setForm] = useState<TranscribeForm | null>(null);
  const [keys, setKeys] = useState<Record<string, string>>({});
  const [results, setResults] = useState<Record<string, string>>({});
  const alive = useRef(true);

  const take = useCallback((r: ServerTranscription | null) => {
    if (!r || typeof r !== "object") return;
    setRec(r);
    if (r.config) setForm(formOf(r.config));
    setError(r.error ?? "");
  }, []);

  const load = useCallback(async () => {
    const [st, set] = await Promise.allSettled([
      call<ServerTranscription>("App", "ServerTranscription"),
      has("App", "AdminServerSettings") ? call<Record<string, unknown>>("App", "AdminServerSettings") : Promise.resolve(null),
    ]);
    if (!alive.current) return;
    if (set.status === "fulfilled" && set.value && typeof set.value === "object") setAdminsOnly(Number(set.value.transcribe_admins_only) === 1);
    if (st.status === "fulfilled") take(st.value);
    else setError(errorText(st.reason));
  }, [take]);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => void (alive.current = false);
  }, [load]);

  const send = async (patch: Patch): Promise<boolean> => {
    setBusy(true);
    try {
      const r = await call<ServerTranscription>("App", "SaveServerTranscription", patch);
      if (alive.current) take(r);
      return true;
    } catch (e) {
      fail(e);
      return false;
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const saveForm = async () => {
    if (!form || !rec?.config) return;
    const built = buildPatch(form, rec.config);
    if ("error" in built) {
      notify({ text: built.error, kind: "error" });
      return;
    }
    if (await send(built.patch)) ok("Настройки расшифровки сохранены");
  };

  const saveKey = async (p: string, quiet = false): Promise<boolean> => {
    const key = (keys[p] ?? "").trim();
    if (!key) return false;
    if (!(await send({ keys: { [p]: key } }))) return false;
    setKeys((k) => ({ ...k, [p]: "" }));
    setResults((r) => ({ ...r, [p]: "" }));
    if (!quiet) ok("Ключ " + shownName(p) + " сохранён на сервере");
    return true;
  };

  const deleteKey = async (p: string) => {
    if (await send({ keys: { [p]: "" } })) ok("Ключ " + shownName(p) + " удалён");
  };

  const testKey = async (p: string) => {
    if ((keys[p] ?? "").trim() && !(await saveKey(p, true))) return;
    setBusy(true);
    try {
      await call("App", "TestServerTranscription", p);
      if (alive.current) setResults((r) => ({ ...r, [p]: "Ключ работает" }));
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const switchAdminsOnly = async (on: boolean) => {
    setBusy(true);
    try {
      await call("App", "AdminSetServerSettings", { transcribe_admins_only: on ? 1 : 0 });
      if (!alive.current) return;
      setAdminsOnly(on);
      ok(on ? "Включать расшифровку в комнатах могут только админы сервера" : "Включать расшифровку может тот, кто управляет комнатой");
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const errorLine = error && <p className="form-error" role="alert">{error}</p>;
  if (rec && !rec.available)
    return (
      <div className="transcribe-tab">
        {errorLine}
        <p>
          На сервере нет службы расшифровки: сервер не обновлён или служба не включена. Её ставит владелец с компьютера файлом{" "}
          <code>setup-transcribe.bat</code> (см. HOWTO_BUILD.md), после чего ключи провайдеров вводятся здесь.
        </p>
      </div>
    );
  const c = rec?.config;
  if (!c || !form)
    return (
      <div className="transcribe-tab">
        {errorLine}
        {!error && <p className="muted">Загрузка…</p>}
      </div>
    );

  const tails = c.key_tails ?? {};
  const keyed = (p: string) => !!tails[p];
  const mark = (p: string) => shownName(p) + (keyed(p) ? "" : " (нет ключа)");
  const changed = hasChanges(form, c);
  const setF = (f: Partial<TranscribeForm>) => setForm({ ...form, ...f });
  const usage = rec.usage;
  const errors = Object.entries(usage?.errors ?? {});

  return (
    <div className="transcribe-tab">
      {errorLine}
      <section className="group">
        <div className="admin-heading">
          <h3>Провайдер</h3>
          <button type="button" className="btn secondary sm" disabled={busy} onClick={() => void load()}>Обновить</button>
        </div>
        <p className="muted">
          Голосовые из комнат с включённой расшифровкой уходят с сервера к провайдеру и возвращаются текстом. Если основной провайдер не
          отвечает, служба пробует запасной. Записи длиннее предела идут только в Gemini: у OpenRouter на обработку есть минута.
        </p>
        {!PROVIDERS.some(keyed) && <p><b>Пока ни у одного провайдера нет ключа: расшифровка не работает.</b></p>}
        <label className="field">
          <span>Основной</span>
          <select value={form.provider} disabled={busy} onChange={(e) => setF({ provider: e.target.value, fallback: form.fallback === e.target.value ? "" : form.fallback })}>
            {PROVIDERS.map((p) => <option key={p} value={p}>{mark(p)}</option>)}
          </select>
        </label>
        <label className="field">
          <span>Запасной</span>
          <select value={form.fallback} disabled={busy} onChange={(e) => setF({ fallback: e.target.value })}>
            {fallbackOptions(form.provider).map((p) => <option key={p} value={p}>{p ? mark(p) : "нет"}</option>)}
          </select>
        </label>
        <label className="field">
          <span>Язык речи</span>
          <select value={form.language} disabled={busy} onChange={(e) => setF({ language: e.target.value })}>
            {languageOptions(c.language || "ru").map(([code, label]) => <option key={code} value={code}>{label}</option>)}
          </select>
        </label>
        <p className="muted">
          Язык, на котором обычно говорят в голосовых. Whisper пишет всё на этом языке и сам его не угадывает (без него он выдавал переводы на
          английский или китайский); Gemini берёт язык как подсказку и чужую речь пишет на её языке. Автоматическое определение — для комнат,
          где говорят на разных языках, и тогда лучше выбрать модель Gemini. Выбор действует со следующего голосового после сохранения.
        </p>
      </section>
      {PROVIDERS.map((p) => (
        <section key={p} className="group provider">
          <h3>{shownName(p)}</h3>
          <p className="muted">
            {keyed(p) ? "Ключ " + tails[p] + " сохранён на сервере, у службы расшифровки." : "Ключа нет."}
            {!keyed(p) && p === "openrouter" && " Ключи создаются в разделе Keys на сайте OpenRouter."}
            {!keyed(p) && p === "gemini" && " Нужен ключ платного уровня: бесплатный отдаёт звук Google на обучение."}
          </p>
          <label className="field">
            <span>{"Ключ " + shownName(p)}</span>
            <input
              type="password"
              autoComplete="off"
              value={keys[p] ?? ""}
              placeholder={keyed(p) ? "Новый ключ" : keyForm[p]}
              disabled={busy}
              onChange={(e) => setKeys((k) => ({ ...k, [p]: e.target.value }))}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  void saveKey(p);
                }
              }}
            />
          </label>
          <div className="row-buttons">
            <button type="button" className="btn secondary sm" disabled={busy || (!(keys[p] ?? "").trim() && !keyed(p))} onClick={() => void testKey(p)}>Проверить</button>
            <button type="button" className="btn secondary sm" disabled={busy || !(keys[p] ?? "").trim()} onClick={() => void saveKey(p)}>Сохранить</button>
            {keyed(p) && <button type="button" className="btn ghost sm" disabled={busy} onClick={() => void deleteKey(p)}>Удалить</button>}
          </div>
          {results[p] && <p className="result" role="status">{results[p]}</p>}
          <label className="field">
            <span>Модель</span>
            <input value={form.models[p] ?? ""} disabled={busy} onChange={(e) => setF({ models: { ...form.models, [p]: e.target.value } })} />
          </label>
        </section>
      ))}
      <section className="group">
        <h3>Лимиты</h3>
        {LIMITS.map((l) => (
          <label key={l.key} className="field">
            <span>{l.label}</span>
            <input
              inputMode="decimal"
              name={l.key}
              value={form.limits[l.key]}
              disabled={busy}
              onChange={(e) => setF({ limits: { ...form.limits, [l.key]: e.target.value } })}
              onKeyDown={(e) => {
                if (e.key === "Enter") e.preventDefault();
              }}
            />
          </label>
        ))}
        <p className="muted">При исчерпании голосовые остаются без расшифровки с пометкой; расшифровка своим ключом Gemini на устройстве работает как прежде.</p>
        <button type="button" className="btn primary" disabled={busy || !changed} onClick={() => void saveForm()}>Сохранить</button>
      </section>
      {has("App", "AdminServerSettings") && has("App", "AdminSetServerSettings") && (
        <section className="group">
          <h3>Кто включает в комнатах</h3>
          <label className="check">
            <input type="checkbox" checked={adminsOnly} disabled={busy} onChange={(e) => void switchAdminsOnly(e.target.checked)} />
            {" Только админы сервера"}
          </label>
          <p className="muted">Иначе — тот, кто управляет комнатой: её создатель или админ, состоящий в ней.</p>
        </section>
      )}
      {usage && (
        <section className="group">
          <h3>Расход</h3>
          <p>{"Сегодня: " + tallyText(usage.today)}</p>
          <p>{"Этот месяц: " + tallyText(usage.month) + " из " + moneyText(c.monthly_usd)}</p>
          {Object.entries(usage.month?.providers ?? {}).map(([p, t]) => (
            <p key={p} className="muted">{"· " + shownName(p) + ": " + tallyText({ ...t, failed: 0 })}</p>
          ))}
          {errors.length > 0 && (
            <>
              <p>Последние ошибки:</p>
              {errors.map(([p, e]) => (
                <p key={p} className="muted">{"· " + shownName(p) + (errorTime(e.time) ? ", " + errorTime(e.time) : "") + (e.text ? ": " + e.text : "")}</p>
              ))}
            </>
          )}
          <p className="muted">Цена OpenRouter — по его счётчику, Gemini — по токенам и ценам из настроек. Без названий файлов и текста.</p>
        </section>
      )}
    </div>
  );
}

