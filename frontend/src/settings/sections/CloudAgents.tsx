// "Claude в облаке": agents that run in Anthropic's Claude through the server's agent gateway —
// their list and state, connecting one, a new link, disconnecting, and the one-time result.
import { useCallback, useEffect, useState } from "react";
import { call, copyText, has } from "../../bridge/host";
import { confirm } from "../../kit/confirm";
import { errorText } from "../../kit/format";
import { notify } from "../../kit/notices";
import { Choices, Group, Hint } from "../fields";
import { cloudState, defaultCloudLogin, lastUseText, type CloudAgent, type CloudLink } from "../cloudAgents";

type Access = "write" | "read";

function Result({ link, copied, onCopy, onDone }: { link: CloudLink; copied: string; onCopy: (what: "url" | "header") => void; onDone: () => void }) {
  return (
    <div className="cloud-result" role="region" aria-label={"@" + link.agent + " готов."}>
      <p>
        <strong>{"@" + link.agent + " готов."}</strong> Эти значения показываются один раз.
      </p>
      <ol>
        <li>В настройках Claude добавьте свой коннектор (custom connector) с названием «Velmora».</li>
        <li>
          URL:
          <div className="settings-row">
            <input className="mono" readOnly aria-label="URL" value={link.url} />
            <button type="button" className="btn secondary" onClick={() => onCopy("url")}>
              {copied === "url" ? "Скопировано" : "Копировать"}
            </button>
          </div>
        </li>
        <li>Аутентификация: «No sign-in».</li>
        <li>
          Добавьте заголовок «Authorization» со значением:
          <div className="settings-row">
            <input className="mono" type="password" readOnly aria-label="Значение заголовка" value={link.header} />
            <button type="button" className="btn primary" onClick={() => onCopy("header")}>
              {copied === "header" ? "Скопировано" : "Копировать"}
            </button>
          </div>
        </li>
        <li>{"Добавьте @" + link.agent + " в нужные комнаты и попросите Claude в новом чате: «Velmora: статус»."}</li>
      </ol>
      <p className="form-error">Значение заголовка — это пароль. Не отправляйте его в чаты и на скриншоты.</p>
      <div>
        <button type="button" className="btn secondary" onClick={onDone}>
          Готово
        </button>
      </div>
    </div>
  );
}

export function CloudAgents({ login, onChanged }: { login: string; onChanged: () => void }) {
  const [list, setList] = useState<CloudAgent[] | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [access, setAccess] = useState<Access>("write");
  const [name, setName] = useState(() => (login ? defaultCloudLogin(login) : ""));
  const [result, setResult] = useState<CloudLink | null>(null);
  const [copied, setCopied] = useState("");

  const load = useCallback(async () => {
    try {
      const l = await call<CloudAgent[]>("App", "CloudAgents");
      setList(Array.isArray(l) ? l : []);
    } catch (e) {
      setList([]);
      setError(errorText(e));
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const act = async (fn: () => Promise<unknown>, done?: () => void) => {
    setBusy(true);
    setCopied("");
    setError("");
    try {
      const r = await fn();
      if (r && typeof r === "object" && typeof (r as CloudLink).url === "string") setResult(r as CloudLink);
      done?.();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
      await load();
      onChanged();
    }
  };

  const newLink = async (a: CloudAgent) => {
    const yes = await confirm({
      title: "Новая ссылка для @" + a.name + "?",
      message:
        "У новой ссылки будут права «" +
        (access === "read" ? "только чтение" : "чтение и запись") +
        "». Старая перестанет работать сразу, так что значение заголовка в Claude придётся заменить.",
      confirmLabel: "Сделать новую",
    });
    if (yes) await act(() => call("App", "NewCloudLink", a.name, access === "read"));
  };

  const revoke = async (a: CloudAgent) => {
    const yes = await confirm({
      title: "Отключить @" + a.name + " от Claude?",
      message:
        "Claude перестанет видеть чат, агент выйдет из всех комнат. Аккаунт останется: его можно подключить снова через «Новая ссылка» (комнаты придётся добавить заново). Удалить агента насовсем можно в списке выше.",
      confirmLabel: "Отключить",
      danger: true,
    });
    if (yes) await act(() => call("App", "RevokeCloudLink", a.name), () => notify({ text: "@" + a.name + " отключён от Claude", kind: "success" }));
  };

  const copy = async (what: "url" | "header") => {
    if (!result) return;
    try {
      const ok = await copyText(what === "url" ? result.url : result.header);
      setCopied(ok ? what : "");
    } catch {
      setCopied("");
    }
  };

  const now = Date.now();
  return (
    <Group title="Claude в облаке">
      <Hint>
        Ваш Claude на claude.ai читает комнаты, в которые добавлен агент, и, если разрешено, пишет в них. Агент — отдельный аккаунт, его пароль хранит шлюз на сервере.
      </Hint>
      <p className="settings-important">
        <strong>Важно:</strong> ключи агента хранятся на сервере, а не у вас. Их пароль зашифрован вашей ссылкой, но пока агент работает, тот, кто держит сервер, технически может читать комнаты, где состоит агент, а всё, что агент читает, уходит в Anthropic.
      </p>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      {list === null && <p className="muted">Загрузка…</p>}
      {(list ?? []).map((a) => (
        <div key={a.name} className="cloud-agent">
          <div className="cloud-agent-main">
            <strong>@{a.name}</strong>
            <span className="muted">{cloudState(a)}</span>
            {a.linked && <span className="muted">{lastUseText(a.last_used, now)}</span>}
          </div>
          {has("App", "NewCloudLink") && (
            <button type="button" className="btn secondary sm" disabled={busy} onClick={() => void newLink(a)}>
              Новая ссылка
            </button>
          )}
          {a.linked && has("App", "RevokeCloudLink") && (
            <button type="button" className="btn danger sm" disabled={busy} onClick={() => void revoke(a)}>
              Отключить
            </button>
          )}
        </div>
      ))}
      <div className="cloud-access">
        <span className="agent-where-title">Что может Claude по новой ссылке</span>
        <Choices
          label="Что может Claude по новой ссылке"
          value={access}
          choices={[
            { value: "write", label: "Читать и писать — отвечает в чате сам, в том числе по расписанию" },
            { value: "read", label: "Только читать — видит комнаты и упоминания, но ничего не пишет" },
          ]}
          onChoose={setAccess}
        />
      </div>
      {has("App", "ConnectCloudAgent") && (
        <form
          className="settings-row"
          onSubmit={(e) => {
            e.preventDefault();
            if (busy || name.trim() === "") return;
            void act(() => call("App", "ConnectCloudAgent", name, access === "read"));
          }}
        >
          <input aria-label="Логин агента" placeholder="логин агента" maxLength={32} value={name} onChange={(e) => setName(e.target.value)} spellCheck={false} />
          <button type="submit" className="btn primary" disabled={busy || name.trim() === ""}>
            {busy ? "Подключаю…" : "Подключить Claude"}
          </button>
        </form>
      )}
      {result && <Result link={result} copied={copied} onCopy={(w) => void copy(w)} onDone={() => setResult(null)} />}
    </Group>
  );
}
