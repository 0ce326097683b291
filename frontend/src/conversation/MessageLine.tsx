// One message of the room view: author row, forward and reply headers, plain text with its web
// addresses as outside links, a file row, reactions, the send or read state, and the line's actions
// (hover buttons, the reaction picker and the context menu). Nothing a peer writes becomes markup.
import { memo, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { call, copyText, has, openExternal } from "../bridge/host";
import { windowHost } from "../bridge/windowHost";
import { copyMessages, openMessageFile, shareMessages } from "../bridge/messageExport";
import { notify } from "../kit/notices";
import { ContextMenu, type ContextEntry } from "../kit/Menu";
import { Icon } from "../kit/controls";
import { avatarColor } from "../kit/avatarText";
import { errorText, plural, sizeText, timeOfDay } from "../kit/format";
import { placeBeside } from "../kit/placement";
import type { MarkMode } from "../prefs/palettes";
import { splitLinks, type TextPart } from "./links";
import { LinkPreviewCard } from "./LinkPreviewCard";
import { PhotoCard } from "../media/PhotoCard";
import { media } from "../media/store";
import { linePreview, problemText } from "./data";
import type { LineView, Quote, RoomActions } from "./types";
import { AudioPlayer } from "../voice/AudioPlayer";
import { VoiceBubble } from "../voice/VoiceBubble";
import { voiceMenuEntries } from "../voice/menu";
import { voice } from "../voice/store";
import { FileLinkCard } from "../filelinks/FileLinkCard";
import type { LinkView } from "../filelinks/card";

export interface LineCallbacks {
  reply(line: LineView): void;
  jump(id: number): void;
  retry(line: LineView): void;
  discard(line: LineView): void;
  edit(line: LineView): void;
  del(line: LineView): void;
  react(line: LineView, emoji: string): void;
  pin(line: LineView): void;
  forward(line: LineView): void;
  select(line: LineView): void;
  toggle(line: LineView): void;
  warn(text: string): void;
  info(text: string): void;
}

export interface ReplyTarget {
  state: "found" | "missing" | "loading";
  line?: LineView | Quote;
}

export interface TransferView {
  id: string;
  done: number;
  total: number;
  state: string;
  path?: string;
}

export interface LineProps {
  line: LineView;
  me: string;
  grouped: boolean;
  tail: boolean;
  mine: boolean;
  readers: string[];
  side: "left" | "right";
  highlight: boolean;
  /** The one line of the history that Tab stops at (roving focus). */
  roving?: boolean;
  mention: boolean;
  agent: boolean;
  reply?: ReplyTarget;
  transfer?: TransferView;
  online: boolean;
  canReply: boolean;
  room: number;
  actions?: RoomActions;
  selecting: boolean;
  selected: boolean;
  markAgents: MarkMode;
  markPhones: MarkMode;
  cb: LineCallbacks;
}

/** The send state shown for a line. */
export function lineState(line: LineView, mine: boolean, readers: string[]): string | undefined {
  let s: string | undefined;
  if (line.own) s = line.status || "sent";
  else if (mine && line.id > 0) s = "sent";
  if (s === "sent" && readers.length > 0) s = "read";
  return s;
}

const stateMarks: Record<string, { icon: ReactNode; title: (r: string[]) => string; sr: string }> = {
  sent: { icon: <Icon name="check" size={14} />, title: () => "Принято сервером", sr: "принято сервером" },
  read: { icon: <Icon name="check-double" size={14} />, title: (r) => "Прочитали: " + r.join(", "), sr: "прочитано" },
  sending: { icon: <Icon name="clock" size={13} />, title: () => "Отправляется", sr: "отправляется" },
  queued: { icon: <Icon name="clock" size={13} />, title: () => "В очереди: уйдёт, когда появится связь", sr: "в очереди" },
  unknown: { icon: "?", title: () => "Результат неизвестен: ответ сервера потерялся, сообщение могло дойти", sr: "результат неизвестен" },
  failed: { icon: "!", title: () => "Не отправлено", sr: "не отправлено" },
};

/** Text with its web addresses as anchors that open in the system browser. */
export function LinkedText({ text, parts: given }: { text: string; parts?: TextPart[] }) {
  const parts = given ?? splitLinks(text);
  return (
    <>
      {parts.map((p, i) =>
        p.href ? (
          <a
            key={i}
            href={p.href}
            title={p.href}
            rel="noreferrer noopener"
            target="_blank"
            onClick={(e) => {
              e.preventDefault();
              e.stopPropagation();
              openExternal(p.href!);
            }}
            // A middle click would open the address inside the window: it goes to the browser too.
            onAuxClick={(e) => {
              if (e.button !== 1) return;
              e.preventDefault();
              e.stopPropagation();
              openExternal(p.href!);
            }}
          >
            {p.text}
          </a>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
}

function nameColor(name: string): string {
  return `color-mix(in srgb, var(--avatar-${avatarColor(name)}) 78%, var(--c-text))`;
}

const countNoun = (n: number) => plural(n, "сообщение", "сообщения", "сообщений");

/** How many messages with non-blank text the page selection touches (at least 1). */
function selectedMessages(sel: Selection): number {
  let n = 0;
  for (const el of document.querySelectorAll<HTMLElement>("[data-line-content]")) {
    if (sel.containsNode(el, true) && (el.textContent ?? "").trim() !== "") n++;
  }
  return Math.max(1, n);
}

function ReactionPicker({ anchor, actions, onPick, onClose }: { anchor: HTMLElement; actions: RoomActions; onPick: (e: string) => void; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: -9999, top: -9999 });
  useLayoutEffect(() => {
    const place = () => {
      const el = ref.current;
      if (!el) return;
      const r = anchor.getBoundingClientRect();
      setPos(placeBeside(r, { width: el.offsetWidth, height: el.offsetHeight }, { width: innerWidth, height: innerHeight }, { side: "above", align: "center", gap: 6 }));
    };
    place();
    const down = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node) && !anchor.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener("scroll", place, true);
    window.addEventListener("mousedown", down, true);
    window.addEventListener("keydown", key, true);
    ref.current?.querySelector("button")?.focus();
    return () => {
      window.removeEventListener("scroll", place, true);
      window.removeEventListener("mousedown", down, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [anchor, onClose]);
  const wait = actions.reactionsWait ?? [];
  return createPortal(
    <div ref={ref} className="reaction-picker" role="dialog" aria-label="Выбор реакции" style={pos}>
      <div className="reaction-grid">
        {actions.reactions.map((e) => (
          <button key={e} type="button" aria-label={"Реакция " + e} onClick={() => onPick(e)}>
            {e}
          </button>
        ))}
      </div>
      {wait.length > 0 && <p className="reaction-wait">{"Ещё 8 реакций появятся, когда обновят Velmora: " + wait.join(", ")}</p>}
    </div>,
    document.body,
  );
}

function MessageLineImpl(p: LineProps) {
  const { line, cb, actions } = p;
  const [menu, setMenu] = useState<{ at?: { x: number; y: number }; rect?: DOMRect } | null>(null);
  const [picker, setPicker] = useState<HTMLElement | null>(null);
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState("");
  const moreBtn = useRef<HTMLButtonElement>(null);

  const hasId = line.id > 0;
  const deleted = !!line.deleted;
  const text = line.text ?? "";
  // Addresses are found once per text, not on every drawing of the line.
  const parts = useMemo(() => splitLinks(text), [text]);
  const link = !deleted && !line.failed ? parts.find((x) => x.href)?.href : undefined;
  const changesOk = !!actions && actions.mutations;
  const reactNow = changesOk && hasId && !deleted && !line.failed && (actions?.reactions.length ?? 0) > 0;
  const replyOk = p.canReply && hasId && !deleted;
  const refusal = actions?.reason || "недоступно в этой комнате";
  const state = lineState(line, p.mine, p.readers);
  const problem = line.status === "unknown" || line.status === "failed" || (line.status === "queued" && !!line.note);
  const agentMark = p.agent && !p.mine ? p.markAgents : "off";
  const phoneMark = !p.agent && line.phone && !p.mine ? p.markPhones : "off";
  const mark = agentMark !== "off" ? agentMark : phoneMark;
  const markKind = agentMark !== "off" ? "agent" : phoneMark !== "off" ? "phone" : "";

  const copy = (what: string, value: string) => {
    copyText(value).then(
      (ok) => {
        if (!ok) cb.warn("Не удалось скопировать " + what);
      },
      () => cb.warn("Не удалось скопировать " + what),
    );
  };

  const download = () => {
    setBusy(true);
    call<string>("App", "Download", line.id)
      .then((path) => setSaved(typeof path === "string" ? path : ""))
      .catch((e) => cb.warn("Не скачалось: " + errorText(e)))
      .finally(() => setBusy(false));
  };
  const savedPath = saved || (p.transfer?.state === "done" ? p.transfer.path ?? "" : "");
  const showInFolder = () => call("App", "ShowInFolder", savedPath).catch((e) => cb.warn(errorText(e)));

  function menuEntries(): ContextEntry[] {
    const out: ContextEntry[] = [];
    const sel = window.getSelection();
    const root = document.querySelector(`[data-line-id="${identityOf(line)}"]`);
    if (sel && !sel.isCollapsed && root && sel.containsNode(root, true) && sel.toString().trim() !== "") {
      const n = selectedMessages(sel);
      const value = sel.toString();
      out.push({ label: n > 1 ? `Копировать выделенное (${n} ${countNoun(n)})` : "Копировать выделенное", run: () => copy("выделенное", value) });
    }
    if (replyOk) out.push({ label: "Ответить", run: () => cb.reply(line) });
    const editable = !!actions && hasId && !line.failed && !deleted;
    if (editable && line.canEdit) out.push({ label: "Изменить", disabled: !changesOk, hint: changesOk ? undefined : refusal, run: () => cb.edit(line) });
    if (editable && !line.link) {
      out.push({ label: "Переслать", run: () => cb.forward(line) });
      if (actions?.admin)
        out.push({ label: line.pinned ? "Открепить" : "Закрепить", disabled: !changesOk, hint: changesOk ? undefined : refusal, run: () => cb.pin(line) });
    }
    if (actions && hasId) out.push({ label: "Выбрать", run: () => cb.select(line) });
    if (text && !deleted) out.push({ label: "Копировать текст", run: () => copy("текст", text) });
    if (link) out.push({ label: "Копировать адрес из текста", run: () => copy("адрес", link) });
    out.push(...voiceMenuEntries(voice, line, { room: p.room, own: p.mine, online: p.online, serverRoom: !!voice.state.get().serverRooms[p.room], copy }));
    if (line.file && hasId && !deleted) {
      if (savedPath && has("App", "ShowInFolder")) out.push({ label: "Показать в папке", run: showInFolder });
      else if (p.online && !busy && p.transfer?.state !== "active" && has("App", "Download"))
        out.push({ label: p.mine ? "Сохранить копию файла" : "Сохранить файл", run: download });
    }
    // Handing the file or the text to other programs, as far as this platform can.
    const caps = windowHost.caps.get();
    const handOver = hasId && !deleted && !line.failed;
    const fileOut = handOver && !!line.file && has("App", "Exported");
    const toast = (text: string) => text && notify({ text, kind: "success" });
    const fail = (e: unknown) => cb.warn(errorText(e));
    if (fileOut && caps.open && has("System", "OpenFile")) {
      const media = line.file!.kind === "image" || line.file!.kind === "video";
      out.push({ label: media ? "Открыть в программе" : "Открыть", run: () => void openMessageFile(line).catch(fail) });
    }
    if (fileOut && caps.openWith && has("System", "OpenFileWith"))
      out.push({ label: "Открыть с помощью…", run: () => void openMessageFile(line, true).catch(fail) });
    if (fileOut && caps.copyFiles && has("System", "CopyFiles"))
      out.push({ label: "Копировать файл", run: () => void copyMessages([line], caps).then(toast, fail) });
    if (handOver && caps.share && has("System", "ShareFiles") && (line.file ? fileOut : !!text && caps.shareText))
      out.push({ label: "Поделиться…", run: () => void shareMessages([line], caps).then(toast, fail) });
    if (hasId && has("System", "LinkTo"))
      out.push({
        label: "Копировать ссылку",
        run: () => windowHost.linkTo(p.room, line.id).then((l) => copy("ссылку", l), (e) => cb.warn(errorText(e))),
      });
    if (hasId) out.push({ label: "Копировать ID", run: () => copy("ID", String(line.id)) });
    if (p.readers.length > 0) {
      const r = p.readers;
      const head = "Прочитали: " + r.slice(0, 3).join(", ") + (r.length > 3 ? " и ещё " + (r.length - 3) : "");
      out.push({ label: head, run: () => cb.info("Прочитали: " + r.join(", ")) });
    }
    if (line.status === "failed") out.push({ label: "Отправить снова", run: () => cb.retry(line) });
    if (line.status === "unknown")
      out.push({ label: line.safeRetry ? "Отправить ещё раз (без дубля)" : "Отправить ещё раз (может появиться дубль)", run: () => cb.retry(line) });
    if (line.status === "queued" || (line.status === "unknown" && line.safeRetry)) out.push({ label: "Отменить отправку", danger: true, run: () => cb.discard(line) });
    else if (line.status === "failed" || line.status === "unknown") out.push({ label: "Убрать из окна", danger: true, run: () => cb.discard(line) });
    if (actions && hasId) out.push({ label: "Удалить…", danger: true, run: () => cb.del(line) });
    return out;
  }

  const openMenu = (at?: { x: number; y: number }, rect?: DOMRect) => {
    if (menuEntries().length > 0) setMenu({ at, rect });
  };

  const label = `${p.mine ? "Вы" : line.from}${p.agent ? ", агент" : line.phone ? ", с телефона" : ""}, ${timeOfDay(line.t)}`;

  // The reply header: the target on screen, its quote, or the fetched line.
  let replyHead: ReactNode = null;
  if (line.replyTo && !deleted) {
    const r = p.reply;
    let body: ReactNode;
    if (!r || r.state === "loading") body = <span className="reply-text">…</span>;
    else if (r.state === "missing" || !r.line) body = <span className="reply-text">Исходное сообщение недоступно</span>;
    else
      body = (
        <>
          <span className="reply-author">{r.line.from}</span>
          <span className="reply-text">{r.line.deleted ? "Сообщение удалено" : linePreview(r.line as LineView)}</span>
        </>
      );
    replyHead =
      r && r.state === "found" ? (
        <button type="button" className="reply-head" title="Перейти к исходному сообщению" onClick={(e) => { e.stopPropagation(); cb.jump(line.replyTo!); }}>
          {body}
        </button>
      ) : (
        <div className="reply-head">{body}</div>
      );
  }

  let content: ReactNode;
  if (deleted) content = <div className="line-text deleted">Сообщение удалено</div>;
  else {
    const file = line.link && typeof line.link.offer === "string" ? (
      <FileLinkCard
        room={p.room}
        line={line.id}
        link={line.link as unknown as LinkView}
        own={!!line.own}
        phone={!!line.phone}
        from={line.from}
        sending={!!line.own && (!hasId || line.status === "sending" || line.status === "queued")}
      />
    ) : line.link ? (
      <div className="file-row">
        <span className="file-icon">📦</span>
        <span className="file-name">{String(line.link.name ?? "")}</span>
      </div>
    ) : line.file && hasId && (line.file.kind === "image" || line.file.kind === "video") && media().enabled() ? (
      <PhotoCard room={p.room} line={line.id} file={line.file} caption={text} />
    ) : line.file && hasId && isAudio(line.file) ? (
      line.file.voice ? (
        <VoiceBubble line={line.id} file={line.file} own={p.mine} transcript={line.transcript} warn={cb.warn} />
      ) : (
        <AudioPlayer line={line.id} file={line.file} warn={cb.warn} />
      )
    ) : line.file ? (
      <div className="file-row">
        <span className="file-icon"><Icon name="file" size={20} /></span>
        <span className="file-main">
          <span className="file-name" title={line.file.name}>{line.file.name}</span>
          <span className="file-size">
            {sizeText(line.file.size)}
            {p.transfer?.state === "active" && p.transfer.total > 0 ? ` · ${Math.floor((p.transfer.done * 100) / p.transfer.total)}%` : ""}
          </span>
        </span>
        {hasId &&
          (p.transfer?.state === "active" ? (
            <button type="button" className="btn sm secondary" onClick={() => call("App", "CancelTransfer", p.transfer!.id).catch(() => {})}>
              Стоп
            </button>
          ) : savedPath ? (
            has("App", "ShowInFolder") && (
              <button type="button" className="btn sm secondary" onClick={showInFolder}>Показать в папке</button>
            )
          ) : (
            has("App", "Download") && (
              <button type="button" className="btn sm secondary" disabled={!p.online || busy} onClick={download}>
                {p.transfer?.state === "failed" ? "Продолжить" : p.mine ? "Скачать копию" : "Скачать"}
              </button>
            )
          ))}
      </div>
    ) : null;
    content = (
      <>
        {file}
        {text && <div className="line-text">{line.failed ? text : <LinkedText text={text} parts={parts} />}</div>}
      </>
    );
  }

  const reactions = line.reactions ?? [];
  const sm = state ? stateMarks[state] : undefined;
  const meta = (
    <span className="line-meta">
      {line.edited && !deleted && <span title="Сообщение изменено автором">изменено</span>}
      {line.pinned && <span title="Закреплено">📌</span>}
      {p.mine && !line.own && line.phone && <span>📱</span>}
      <time>{timeOfDay(line.t)}</time>
      {sm && (
        <span className={`state-mark state-${state}`} title={sm.title(p.readers)}>
          {sm.icon}
          <span className="sr-only">{sm.sr}</span>
        </span>
      )}
    </span>
  );
  const metaWidth = 40 + (state ? 18 : 0) + (line.edited && !deleted ? 62 : 0) + (line.pinned ? 20 : 0) + (p.mine && !line.own && line.phone ? 20 : 0);
  const metaInCorner = !problem && ((!!text && !link) || reactions.length > 0 || deleted);
  const tools = !p.selecting && (hasId || !!text || !!line.status);

  return (
    <div
      className={`line side-${p.side}${p.mine ? " mine" : ""}${p.grouped ? " grouped" : ""}${p.tail ? " tail" : ""}${p.highlight ? " highlight" : ""}${p.mention ? " mention" : ""}${markKind && (mark === "both" || mark === "background") ? " mark-" + markKind : ""}${p.selected ? " selected" : ""}`}
      data-line-id={identityOf(line)}
      data-region-entry={p.roving ? "" : undefined}
      tabIndex={p.roving ? 0 : -1}
      aria-label={label}
      onContextMenu={(e) => {
        if (p.selecting) return;
        e.preventDefault();
        openMenu({ x: e.clientX, y: e.clientY });
      }}
      onKeyDown={(e) => {
        if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
          e.preventDefault();
          openMenu(undefined, (e.currentTarget as HTMLElement).getBoundingClientRect());
        }
      }}
      onClick={() => {
        if (p.selecting && hasId) p.cb.toggle(line);
      }}
    >
      {p.selecting && hasId && (
        <span className="select-box" role="checkbox" aria-checked={p.selected} aria-label={p.selected ? "выбрано" : "не выбрано"}>
          {p.selected ? "☑" : "☐"}
        </span>
      )}
      <div className="bubble">
        {!p.grouped && !p.mine && (
          <div className="author-row">
            <span className="author" style={p.agent ? undefined : { color: nameColor(line.from) }}>{line.from}</span>
            {p.agent && (mark === "both" || mark === "name") && <span className="mark-label agent" title="Сообщение агента (ИИ)">🤖 агент</span>}
            {!p.agent && line.phone && (mark === "both" || mark === "name") && <span className="mark-label phone" title="Отправлено с телефона">📱 с телефона</span>}
          </div>
        )}
        {line.forward && !deleted && (
          <div className="forward-head">
            {"Переслано от " + line.forward.from}
            {line.forward.agent && " 🤖 агент"}
          </div>
        )}
        {replyHead}
        <div className="line-content" data-line-content="">
          {content}
          {metaInCorner && <span className="meta-space" aria-hidden="true" style={{ width: metaWidth }} />}
          {metaInCorner && meta}
        </div>
        {link && <LinkPreviewCard url={link} />}
        {reactions.length > 0 && (
          <div className="reactions">
            {reactions.map((r) => {
              const names = r.users.map((u) => ((r.agents ?? []).includes(u) ? u + " (агент)" : u)).join(", ");
              return (
                <button
                  key={r.emoji}
                  type="button"
                  className="chip"
                  aria-pressed={r.mine}
                  title={names}
                  disabled={!changesOk}
                  onClick={(e) => {
                    e.stopPropagation();
                    cb.react(line, r.emoji);
                  }}
                >
                  <span>{r.emoji}</span>
                  {(r.agents ?? []).length > 0 && <span aria-hidden="true">🤖</span>}
                  <span className="chip-count">{r.count}</span>
                </button>
              );
            })}
          </div>
        )}
        {problem && (
          <div className="problem-line">
            {problemText(line)}
          </div>
        )}
        {!metaInCorner && meta}
      </div>
      {tools && (
        <div className="line-tools">
          {reactNow && (
            <button type="button" className="icon-btn ghost sm" aria-label="Реакция" title="Реакция" onClick={(e) => { e.stopPropagation(); setPicker(e.currentTarget); }}>
              <Icon name="smile" size={16} />
            </button>
          )}
          {replyOk && (
            <button type="button" className="icon-btn ghost sm" aria-label="Ответить" title="Ответить" onClick={(e) => { e.stopPropagation(); cb.reply(line); }}>
              <Icon name="reply" size={16} />
            </button>
          )}
          <button
            ref={moreBtn}
            type="button"
            className="icon-btn ghost sm"
            aria-label="Действия"
            title="Действия"
            onClick={(e) => {
              e.stopPropagation();
              openMenu(undefined, e.currentTarget.getBoundingClientRect());
            }}
          >
            <Icon name="more" size={16} />
          </button>
        </div>
      )}
      {picker && actions && (
        <ReactionPicker
          anchor={picker}
          actions={actions}
          onClose={() => setPicker(null)}
          onPick={(e) => {
            setPicker(null);
            cb.react(line, e);
          }}
        />
      )}
      {menu && <ContextMenu entries={menuEntries()} at={menu.at} rect={menu.rect} onClose={() => setMenu(null)} label="Действия с сообщением" />}
    </div>
  );
}

/** Audio attachments get a player in place of the file row. */
function isAudio(f: NonNullable<LineView["file"]>): boolean {
  return !!f.voice || f.kind === "audio" || (f.mime ?? "").startsWith("audio/");
}

export function identityOf(l: LineView): string {
  return l.key ? "k-" + l.key : "i-" + l.id;
}

export const MessageLine = memo(MessageLineImpl);
