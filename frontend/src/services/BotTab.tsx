// The administration section "Ambrik": the bot service's OpenRouter key, model, rules, limits and
// usage, for the server owner.
import { useCallback, useEffect, useRef, useState } from "react";
import { call } from "../bridge/host";
import { errorText } from "../kit/format";
import { notify } from "../kit/notices";
import { botChanged, botFormOf, botPatch, errorDate, limitText, LIMITS, tallyText, type BotForm, type BotPatch, type ServerBot } from "./botForm";
import { canTestKey, testBotKey } from "./ops";

const ok = (text: string) => void notify({ text, kind: "success" });
const fail = (e: unknown) => void notify({ text: errorText(e), kind: "error" });

export function BotTab(_props: { status?: unknown }) {
  const [rec, setRec] = useState<ServerBot | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [key, setKey] = useState("");
  const [confirmed, setConfirmed] = useState("");
  const [form, setForm] = useState<BotForm | null>(null);
  const alive = useRef(true);

  const take = useCallback((r: ServerBot | null) => {
    if (!r || typeof r !== "object") return;
    setRec(r);
    if (r.config) setForm(botFormOf(r.config));
    setError(r.error ?? "");
  }, []);

  const load = useCallback(async () => {
    try {
      const r = await call<ServerBot>("App", "ServerBot");
      if (alive.current) take(r);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  }, [take]);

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
  const save = (patch: BotPatch, toast: string) =>
    run(async () => {
      take(await call<ServerBot>("App", "SaveBotSettings", patch));
      ok(toast);
    });

  const saveKey = () => {
    const k = key.trim();
    if (!k) return;
    void save({ key: k }, "Ключ OpenRouter сохранён на сервере, у Ambrik").then(() => alive.current && setKey(""));
  };
  const test = () =>
    run(async () => {
      setConfirmed("");
      const typed = key;
      const saved = await testBotKey(typed);
      if (saved) take(saved);
      if (typed.trim()) setKey("");
      setConfirmed("Ключ работает, OpenRouter знает модель");
    });
  const saveForm = () => {
    if (!form || !rec?.config) return;
    const built = botPatch(form, rec.config);
    if ("error" in built) {
      notify({ text: built.error, kind: "error" });
      return;
    }
    void save(built.patch, "Настройки Ambrik сохранены");
  };

  const errorLine = error && <p className="form-error" role="alert">{error}</p>;
  let body;
  if (rec && !rec.available)
    body = (
      <p>
        На сервере нет Ambrik: сервер не обновлён, служба бота не включена или ещё не вошла в свой аккаунт. Её ставит владелец с компьютера файлом
        setup-bot.bat (см. HOWTO_BUILD.md), после чего ключ OpenRouter вводится здесь.
      </p>
    );
  else if (rec && !rec.canAdmin) body = <p>Ambrik настраивает только владелец сервера.</p>;
  else if (!rec?.config || !form) body = !error && <p className="muted">Загрузка…</p>;
  if (body !== undefined || !rec?.config || !form)
    return (
      <div className="bot-tab">
        {errorLine}
        {body}
      </div>
    );

  const c = rec.config;
  const stored = !!c.key_tail;
  const setF = (f: Partial<BotForm>) => setForm({ ...form, ...f });
  const usage = rec.usage;

  return (
    <div className="bot-tab">
      {errorLine}
      <section className="group" aria-label="Ключ OpenRouter">
        <div className="admin-heading">
          <h3>Ключ OpenRouter</h3>
          <button type="button" className="btn secondary sm" disabled={busy} onClick={() => void load()}>Обновить</button>
        </div>
        <p className="muted">
          {"Ambrik — бот сервера под аккаунтом @" + (rec.login ?? "") +
            ". Он отвечает в комнатах, где его подключили, на сообщения с @бот и на ответы на свои сообщения. Вопросы с нужной частью переписки уходят с сервера в OpenRouter."}
          {!c.configured && <> <b>Ключа нет: бот не отвечает, и подключить его в комнате нельзя.</b></>}
        </p>
        <p className="muted">
          {stored
            ? "Ключ " + c.key_tail + " сохранён на сервере, у службы Ambrik."
            : "Ключ создаётся на сайте openrouter.ai в разделе Keys. Лучше отдельный ключ для бота, со своим лимитом расходов."}
        </p>
        <label className="field">
          <span>Ключ OpenRouter</span>
          <input
            type="password"
            autoComplete="off"
            value={key}
            placeholder={stored ? "Новый ключ" : "sk-or-v1-…"}
            disabled={busy}
            onChange={(e) => setKey(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                saveKey();
              }
            }}
          />
        </label>
        <div className="row-buttons">
          <button type="button" className="btn secondary sm" disabled={!canTestKey(busy, key, stored)} onClick={() => void test()}>Проверить</button>
          <button type="button" className="btn secondary sm" disabled={busy || !key.trim()} onClick={saveKey}>Сохранить</button>
          {stored && (
            <button type="button" className="btn ghost sm" disabled={busy} onClick={() => void save({ key: "" }, "Ключ удалён: Ambrik больше не отвечает")}>
              Удалить
            </button>
          )}
        </div>
        {confirmed && <p className="result" role="status">{confirmed}</p>}
      </section>
      <section className="group" aria-label="Модель и ответы">
        <h3>Модель и ответы</h3>
        <label className="field">
          <span>Модель</span>
          <input value={form.model} disabled={busy} onChange={(e) => setF({ model: e.target.value })} />
        </label>
        {form.model !== c.default_model && (
          <button type="button" className="btn ghost sm" disabled={busy} onClick={() => setF({ model: c.default_model })}>Как было</button>
        )}
        <p className="muted">{"Название модели на OpenRouter, «автор/модель». По умолчанию " + c.default_model + "."}</p>
        <label className="field">
          <span>Системный промпт</span>
          <textarea rows={6} maxLength={8000} value={form.prompt} disabled={busy} onChange={(e) => setF({ prompt: e.target.value })} />
        </label>
        {form.prompt.trim() !== (c.default_prompt ?? "").trim() && (
          <button type="button" className="btn ghost sm" disabled={busy} onClick={() => setF({ prompt: c.default_prompt })}>Вернуть как было</button>
        )}
        <p className="muted">Правила для бота, они уходят в OpenRouter с каждым вопросом. Чат не показывает Markdown, поэтому лучше просить обычный текст.</p>
        <label className="field">
          <span>Длина ответа, токенов</span>
          <input inputMode="numeric" value={form.maxTokens} disabled={busy} onChange={(e) => setF({ maxTokens: e.target.value })} />
        </label>
        <label className="check">
          <input type="checkbox" checked={form.voice} disabled={busy} onChange={(e) => setF({ voice: e.target.checked })} />
          {" Отвечать на голосовые, расшифровка которых начинается со слова «бот»"}
        </label>
        <label className="check">
          <input type="checkbox" checked={form.allowTraining} disabled={busy} onChange={(e) => setF({ allowTraining: e.target.checked })} />
          {" Разрешить провайдеров, которые учатся на запросах"}
        </label>
        <p className="muted">Обычно выключено: тогда OpenRouter отправляет вопросы только тем, кто не хранит их для обучения.</p>
      </section>
      <section className="group" aria-label="Выход в интернет">
        <h3>Выход в интернет</h3>
        <label className="check">
          <input type="checkbox" checked={form.web} disabled={busy} onChange={(e) => setF({ web: e.target.checked })} />
          {" Искать в интернете перед ответом"}
        </label>
        <p className="muted">
          Тогда бот знает свежие новости, курсы, погоду и называет источники ссылками. OpenRouter ищет по каждому вопросу боту, это примерно 1–2 цента за
          вопрос сверх цены модели, и расход идёт в тот же месячный лимит.
        </p>
      </section>
      <section className="group" aria-label="Лимиты">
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
            />
          </label>
        ))}
        <p className="muted">-1 — без лимита. Когда лимит исчерпан, бот отвечает в комнате, что лимит на сегодня (или на месяц) исчерпан.</p>
        <button type="button" className="btn primary" disabled={busy || !botChanged(form, c)} onClick={saveForm}>Сохранить</button>
      </section>
      {usage && (
        <section className="group" aria-label="Расход">
          <h3>Расход</h3>
          <p>{"Сегодня: " + tallyText(usage.today) + " · лимит " + limitText("server_day", c.server_day)}</p>
          <p>{"Этот месяц: " + tallyText(usage.month) + " из " + limitText("monthly_usd", c.monthly_usd)}</p>
          {(usage.rooms ?? []).map((r) => (
            <p key={r.id} className="muted">{"· #" + r.name + ": " + tallyText(r.use)}</p>
          ))}
          {usage.lastError && <p>{"Последняя ошибка: " + errorDate(usage.lastError.time) + " · " + usage.lastError.error}</p>}
          <p className="muted">Цена — по счётчику OpenRouter. Без текстов вопросов и ответов.</p>
        </section>
      )}
    </div>
  );
}
