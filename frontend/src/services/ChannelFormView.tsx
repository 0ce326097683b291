// The channel form, for a new channel and for a channel's settings.
import { useEffect, useState } from "react";
import { call } from "../bridge/host";
import { errorText } from "../kit/format";
import {
  channelForm, NUMBERS, roomOptions, setName, submitted, switchKind, toggleType, typeLabel,
  type ChannelForm, type SupportChannel, type SupportRoomChoice, type SupportSettings,
} from "./supportForm";

export interface ChannelFormProps {
  /** The channel whose settings are edited; none for a new channel. */
  channel?: SupportChannel;
  defaults: Record<string, SupportSettings>;
  fileTypes: string[];
  busy: boolean;
  onSubmit: (form: ChannelForm) => void;
  onCancel: () => void;
}

export function ChannelFormView({ channel, defaults, fileTypes, busy, onSubmit, onCancel }: ChannelFormProps) {
  const fresh = !channel;
  const [form, setForm] = useState<ChannelForm>(() => channelForm(channel ? channel.settings : { ...defaults.org, name: "" }));
  const [rooms, setRooms] = useState<SupportRoomChoice[]>([]);
  const [roomsError, setRoomsError] = useState("");

  useEffect(() => {
    if (!fresh) return;
    let live = true;
    call<SupportRoomChoice[]>("App", "SupportRooms").then(
      (r) => live && setRooms(Array.isArray(r) ? r : []),
      (e) => live && setRoomsError(errorText(e)),
    );
    return () => void (live = false);
  }, [fresh]);

  const s = form.settings;
  const setS = (p: Partial<SupportSettings>) => setForm({ ...form, settings: { ...s, ...p } });
  const chosen = form.room === "new" ? undefined : rooms.find((r) => r.id === form.room);
  const title = fresh ? "Новый канал" : "Настройки канала " + channel!.settings.name;

  return (
    <form
      className="group channel-form"
      aria-label={title}
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit(form);
      }}
    >
      <h3>{title}</h3>
      {roomsError && <p className="form-error" role="alert">{roomsError}</p>}
      {fresh && (
        <fieldset className="choice">
          {(["org", "site"] as const).map((k) => (
            <label key={k} className="check">
              <input
                type="radio"
                name="kind"
                checked={s.kind === k}
                disabled={busy}
                onChange={() => defaults[k] && setForm(switchKind(form, defaults[k]))}
              />
              {k === "org"
                ? " Организация — сотрудники пишут по ссылке, общая лента, имя обязательно"
                : " Сайт — кнопка «Написать» для посетителей, у каждого своя лента, контакт по желанию"}
            </label>
          ))}
          <p className="muted">Вид только задаёт умолчания, всё ниже можно поменять.</p>
        </fieldset>
      )}
      <label className="field">
        <span>Название</span>
        <input maxLength={60} placeholder="Медцентр" value={s.name} disabled={busy} onChange={(e) => setForm(setName(form, e.target.value))} />
      </label>
      <p className="muted">Видно на странице в заголовке и вам в комнате.</p>
      {fresh && (
        <>
          <label className="field">
            <span>Комната</span>
            <select
              value={String(form.room)}
              disabled={busy}
              onChange={(e) => setForm({ ...form, room: e.target.value === "new" ? "new" : Number(e.target.value) })}
            >
              <option value="new">Создать новую</option>
              {roomOptions(rooms).map((o) => (
                <option key={o.value} value={String(o.value)} disabled={o.disabled}>{o.label}</option>
              ))}
            </select>
          </label>
          {form.room === "new" && (
            <label className="field">
              <span>Название комнаты</span>
              <input
                maxLength={80}
                value={form.newRoom}
                disabled={busy}
                onChange={(e) => setForm({ ...form, newRoom: e.target.value, newRoomEdited: true })}
              />
            </label>
          )}
          <p className="muted">
            Служба «Обращения» войдёт в комнату сама. Лучше отдельная комната: всё, что в ней пишут люди, может уйти на страницу канала.
            {chosen && (chosen.others?.length ?? 0) > 0 && (
              <> <b>{"В #" + chosen.name + " есть другие люди (" + chosen.others!.join(", ") + "), перед созданием будет предупреждение."}</b></>
            )}
          </p>
        </>
      )}
      <fieldset className="choice">
        <legend>Лента на странице</legend>
        <label className="check">
          <input type="radio" name="feed" checked={s.feed === "shared"} disabled={busy} onChange={() => setS({ feed: "shared" })} />
          {" Общая — все, у кого ссылка, видят вопросы друг друга и ваши ответы"}
        </label>
        <label className="check">
          <input type="radio" name="feed" checked={s.feed === "private"} disabled={busy} onChange={() => setS({ feed: "private" })} />
          {" Личная — человек видит только свои сообщения и ответы ему (отвечать «Ответить» или с #меткой)"}
        </label>
      </fieldset>
      <label className="check">
        <input type="checkbox" checked={s.nameRequired} disabled={busy} onChange={(e) => setS({ nameRequired: e.target.checked })} />
        {" Спрашивать имя до первого сообщения"}
      </label>
      <label className="check">
        <input type="checkbox" checked={s.askContact} disabled={busy} onChange={(e) => setS({ askContact: e.target.checked })} />
        {" Предлагать поле «Как с вами связаться» (телефон или почта)"}
      </label>
      <fieldset className="choice">
        <legend>Файлы со страницы</legend>
        <label className="check">
          <input type="checkbox" checked={s.files} disabled={busy} onChange={(e) => setS({ files: e.target.checked })} />
          {" Принимать файлы и скриншоты"}
        </label>
        {s.files && (
          <>
            <label className="field">
              <span>Размер файла до, МБ</span>
              <input inputMode="numeric" value={form.fileMB} disabled={busy} onChange={(e) => setForm({ ...form, fileMB: e.target.value })} />
            </label>
            {fileTypes.map((t) => (
              <label key={t} className="check">
                <input
                  type="checkbox"
                  checked={s.fileTypes.includes(t)}
                  disabled={busy}
                  onChange={(e) => setS({ fileTypes: toggleType(s.fileTypes, t, e.target.checked) })}
                />
                {" " + typeLabel(t)}
              </label>
            ))}
            <p className="muted">Программы и скрипты не принимаются никогда. Файлы приходят в комнату как обычные вложения.</p>
          </>
        )}
      </fieldset>
      <label className="field">
        <span>Подсказка на странице</span>
        <textarea
          rows={2}
          maxLength={500}
          placeholder="Обычно отвечаю в рабочее время, в течение часа"
          value={s.hint}
          disabled={busy}
          onChange={(e) => setS({ hint: e.target.value })}
        />
      </label>
      <label className="field">
        <span>Телефон, если сервис недоступен</span>
        <input maxLength={40} placeholder="+998 …" value={s.phone} disabled={busy} onChange={(e) => setS({ phone: e.target.value })} />
      </label>
      <fieldset className="choice">
        <legend>Защита</legend>
        <label className="field">
          <span>Писать можно только с адресов</span>
          <textarea
            rows={2}
            placeholder="Пусто — откуда угодно. Например: 203.0.113.5 или 10.0.0.0/8"
            value={form.ips}
            disabled={busy}
            onChange={(e) => setForm({ ...form, ips: e.target.value })}
          />
        </label>
        <p className="muted">Внешний адрес организации отсекает утёкшую ссылку. По одному адресу или сети на строку.</p>
        <label className="field">
          <span>Сайты, где показывается кнопка «Написать»</span>
          <textarea rows={2} placeholder="https://example.org" value={form.sites} disabled={busy} onChange={(e) => setForm({ ...form, sites: e.target.value })} />
        </label>
        <p className="muted">
          Только для кода на сайте: без сайта в списке браузер не покажет окно канала внутри чужой страницы. Просто ссылка работает и так.
          {s.kind === "site" && submitted(form).settings.embed.length === 0 && (
            <> <b>Впишите адрес своего сайта, иначе кнопка «Написать» не откроется.</b></>
          )}
        </p>
        {NUMBERS.map((n) => (
          <label key={n.key} className="field">
            <span>{n.label}</span>
            <input
              inputMode="numeric"
              value={form.numbers[n.key]}
              disabled={busy}
              onChange={(e) => setForm({ ...form, numbers: { ...form.numbers, [n.key]: e.target.value } })}
            />
          </label>
        ))}
      </fieldset>
      <div className="row-buttons">
        <button type="submit" className="btn primary" disabled={busy}>{fresh ? "Создать канал" : "Сохранить"}</button>
        <button type="button" className="btn ghost" disabled={busy} onClick={onCancel}>Отмена</button>
      </div>
    </form>
  );
}
