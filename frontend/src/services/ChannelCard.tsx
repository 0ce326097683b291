// One support channel's card: its name and marks, the summary line, the link with copying, the QR
// picture and the site code, the statistics and the channel's buttons.
import { dateTimeText } from "../rooms/invite";
import { channelLine, statsLine, type SupportChannel } from "./supportForm";

export interface ChannelCardProps {
  channel: SupportChannel;
  busy: boolean;
  qr?: string;
  codeShown: boolean;
  copied: string;
  onCopy: (key: string, text: string) => void;
  onQR: () => void;
  onCode: () => void;
  onSettings: () => void;
  onNewLink: () => void;
  onPause: () => void;
  onDelete: () => void;
}

export function ChannelCard(p: ChannelCardProps) {
  const ch = p.channel;
  const s = ch.settings;
  const linkKey = ch.id + ":link", codeKey = ch.id + ":code";
  return (
    <article className="group channel-card" aria-label={"Канал " + s.name}>
      <div className="admin-heading">
        <h3>{s.name}</h3>
        <span className="badge">{s.kind === "site" ? "Сайт" : "Организация"}</span>
        {ch.paused && <span className="badge badge-warning">на паузе</span>}
        {!ch.bound && <span className="badge badge-warning">служба ещё не в комнате</span>}
      </div>
      <p className="muted">{channelLine(ch)}</p>
      <div className="row-buttons">
        <input className="link-field" readOnly value={ch.link} aria-label="Ссылка канала" onFocus={(e) => e.currentTarget.select()} />
        <button type="button" className="btn secondary sm" onClick={() => p.onCopy(linkKey, ch.link)}>
          {p.copied === linkKey ? "Скопировано" : "Копировать"}
        </button>
        <button type="button" className="btn secondary sm" aria-pressed={!!p.qr} onClick={p.onQR}>QR-код</button>
        <button type="button" className="btn secondary sm" aria-pressed={p.codeShown} onClick={p.onCode}>Код для сайта</button>
      </div>
      {p.qr && <img className="channel-qr" src={p.qr} width={220} height={220} alt={"QR-код ссылки канала " + s.name} />}
      {p.codeShown && ch.script && (
        <div className="channel-code">
          <pre aria-label="Код для сайта">{ch.script}</pre>
          <button type="button" className="btn secondary sm" onClick={() => p.onCopy(codeKey, ch.script!)}>
            {p.copied === codeKey ? "Скопировано" : "Копировать код"}
          </button>
          <p className="muted">
            Вставьте строку в шаблон сайта перед &lt;/body&gt;: в углу появится кнопка «Написать».
            {s.embed.length === 0 && <> <b>Сначала впишите сайт в настройках канала («Сайты, где показывается кнопка»).</b></>}
          </p>
        </div>
      )}
      <p className="muted">{statsLine(ch.stats, dateTimeText)}</p>
      <div className="row-buttons">
        <button type="button" className="btn secondary sm" disabled={p.busy} onClick={p.onSettings}>Настройки</button>
        <button type="button" className="btn secondary sm" disabled={p.busy} onClick={p.onNewLink}>Новая ссылка</button>
        <button type="button" className="btn secondary sm" disabled={p.busy} onClick={p.onPause}>{ch.paused ? "Возобновить" : "Пауза"}</button>
        <button type="button" className="btn ghost sm" disabled={p.busy} onClick={p.onDelete}>Удалить</button>
      </div>
    </article>
  );
}
