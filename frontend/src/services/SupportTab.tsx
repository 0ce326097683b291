// The administration section "Обращения": the support channels with their cards and form, and the
// weekly summary below them, for the server owner.
import { useCallback, useEffect, useRef, useState } from "react";
import { call, copyText } from "../bridge/host";
import { confirm } from "../kit/confirm";
import { errorText } from "../kit/format";
import { notify } from "../kit/notices";
import { qrImage } from "../rooms/invite";
import { ChannelCard } from "./ChannelCard";
import { ChannelFormView } from "./ChannelFormView";
import { createChannel } from "./ops";
import { ReportSection } from "./ReportSection";
import { newLinkText, submitted, type ChannelForm, type ServerSupport, type SupportChannel } from "./supportForm";

const ok = (text: string) => void notify({ text, kind: "success" });
const fail = (e: unknown) => void notify({ text: errorText(e), kind: "error" });

export function SupportTab(_props: { status?: unknown }) {
  const [rec, setRec] = useState<ServerSupport | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [creating, setCreating] = useState(false);
  const [editing, setEditing] = useState("");
  const [qr, setQR] = useState<Record<string, string>>({});
  const [code, setCode] = useState<Record<string, boolean>>({});
  const [copied, setCopied] = useState("");
  const alive = useRef(true);
  const copyTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  const load = useCallback(async () => {
    try {
      const r = await call<ServerSupport>("App", "ServerSupport");
      if (!alive.current || !r || typeof r !== "object") return;
      setRec(r);
      setError(r.error ?? "");
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
      clearTimeout(copyTimer.current);
    };
  }, [load]);

  const run = async (body: () => Promise<void>) => {
    setBusy(true);
    try {
      await body();
      await load();
    } catch (e) {
      fail(e);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const copy = async (key: string, text: string) => {
    if (!(await copyText(text))) {
      notify({ text: "Не удалось скопировать: выделите текст и нажмите Ctrl+C", kind: "error" });
      return;
    }
    setCopied(key);
    clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => alive.current && setCopied(""), 2000);
  };
  const toggleQR = async (ch: SupportChannel) => {
    if (qr[ch.id]) {
      setQR(({ [ch.id]: _, ...rest }) => rest);
      return;
    }
    try {
      const img = await qrImage(ch.link, 220);
      if (alive.current) setQR((q) => ({ ...q, [ch.id]: img }));
    } catch {
      notify({ text: "QR-код не получился", kind: "error" });
    }
  };

  const create = (form: ChannelForm) =>
    run(async () => {
      const ch = await createChannel(form);
      if (!ch) return;
      ok("Канал «" + ch.settings.name + "» создан");
      setCreating(false);
      if (ch.settings.kind === "site") setCode((c) => ({ ...c, [ch.id]: true }));
    });
  const saveChannel = (ch: SupportChannel, form: ChannelForm) =>
    run(async () => {
      await call("App", "SaveSupportChannel", ch.id, submitted(form).settings);
      ok("Настройки канала сохранены");
      setEditing("");
    });
  const newLink = async (ch: SupportChannel) => {
    const yes = await confirm({ title: "Выдать новую ссылку?", message: newLinkText(ch), confirmLabel: "Новая ссылка" });
    if (!yes) return;
    setQR(({ [ch.id]: _, ...rest }) => rest);
    await run(async () => {
      await call("App", "NewSupportLink", ch.id);
      ok("Новая ссылка готова, старая больше не работает");
    });
  };
  const pause = (ch: SupportChannel) =>
    run(async () => {
      await call("App", "PauseSupportChannel", ch.id, !ch.paused);
      ok(ch.paused ? "«" + ch.settings.name + "» снова принимает обращения" : "Приём обращений «" + ch.settings.name + "» приостановлен");
    });
  const remove = async (ch: SupportChannel) => {
    const yes = await confirm({
      title: "Удалить канал «" + ch.settings.name + "»?",
      message: "Ссылка перестанет работать, служба забудет собеседников и выйдет из #" + ch.roomName + ". Комната и её история останутся у вас.",
      confirmLabel: "Удалить",
      danger: true,
    });
    if (!yes) return;
    await run(async () => {
      await call("App", "DeleteSupportChannel", ch.id);
      ok("Канал «" + ch.settings.name + "» удалён");
    });
  };

  const errorLine = error && <p className="form-error" role="alert">{error}</p>;
  if (!rec?.available || !rec.canAdmin || !rec.defaults)
    return (
      <div className="support-tab">
        {errorLine}
        {rec && !rec.available ? (
          <p>
            На сервере нет службы «Обращения»: сервер не обновлён, служба не включена или ещё не вошла в свой аккаунт. Её ставит владелец с компьютера
            файлом setup-support.bat (см. HOWTO_BUILD.md), после чего каналы создаются здесь.
          </p>
        ) : rec && !rec.canAdmin ? (
          <p>Каналы обращений ведёт только владелец сервера.</p>
        ) : (
          !error && <p className="muted">Загрузка…</p>
        )}
      </div>
    );

  const channels = rec.channels ?? [];
  const defaults = rec.defaults;
  const fileTypes = rec.fileTypes ?? [];
  return (
    <div className="support-tab">
      {errorLine}
      <section className="group">
        <div className="admin-heading">
          <h3>Каналы</h3>
          <button type="button" className="btn secondary sm" disabled={busy} onClick={() => void load()}>Обновить</button>
        </div>
        <p className="muted">
          {"Канал — ссылка на страницу в браузере, с которой люди без Velmora пишут в вашу комнату и видят ответы. Для организаций (сотрудники в Chrome) и для сайта (кнопка «Написать»). Сообщения приходят от службы @" +
            (rec.login ?? "") + " с именем человека."}
        </p>
        <p className="muted">
          Со страницы до сервера текст идёт по TLS, без сквозного шифрования: служба на сервере держит ключи комнат каналов. Поэтому для каналов — отдельные
          комнаты, не семейные, и через страницу не стоит слать пароли и личные данные.
        </p>
        <button
          type="button"
          className="btn primary"
          disabled={busy}
          onClick={() => {
            setEditing("");
            setCreating(true);
          }}
        >
          Создать канал
        </button>
      </section>
      {creating && (
        <ChannelFormView defaults={defaults} fileTypes={fileTypes} busy={busy} onSubmit={(f) => void create(f)} onCancel={() => setCreating(false)} />
      )}
      {channels.length === 0 && !creating && <p className="muted">Каналов пока нет.</p>}
      {channels.map((ch) => (
        <div key={ch.id}>
          <ChannelCard
            channel={ch}
            busy={busy}
            qr={qr[ch.id]}
            codeShown={!!code[ch.id]}
            copied={copied}
            onCopy={(k, t) => void copy(k, t)}
            onQR={() => void toggleQR(ch)}
            onCode={() => setCode((c) => ({ ...c, [ch.id]: !c[ch.id] }))}
            onSettings={() => setEditing(editing === ch.id ? "" : ch.id)}
            onNewLink={() => void newLink(ch)}
            onPause={() => void pause(ch)}
            onDelete={() => void remove(ch)}
          />
          {editing === ch.id && (
            <ChannelFormView
              channel={ch}
              defaults={defaults}
              fileTypes={fileTypes}
              busy={busy}
              onSubmit={(f) => void saveChannel(ch, f)}
              onCancel={() => setEditing("")}
            />
          )}
        </div>
      ))}
      <ReportSection />
    </div>
  );
}
