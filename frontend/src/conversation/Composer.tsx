// The composer under the room view: text with send keys, replies and edits, files picked, dropped
// or pasted (with captions and photo shrinking), member mentions after "@", and the room's draft
// kept through the draft store so it survives switching rooms and restarts.
import { PrepLines } from "../filelinks/PrepLines";
import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type Ref } from "react";
import { call, callIf, has } from "../bridge/host";
import { windowHost } from "../bridge/windowHost";
import { Icon, IconButton } from "../kit/controls";
import { slotActions } from "../kit/actionSlots";
import { errorText, isMacPlatform, sizeText } from "../kit/format";
import { useStore } from "../kit/store";
import { useNoticeFloor } from "../kit/noticeFloor";
import { mirrorStore } from "../prefs/mirror";
import { platformStore } from "../startup/layout";
import { TOO_LONG, dropStaged, linePreview, linesById, stageClipboard, tooLong } from "./data";
import { drafts } from "./drafts";
import { insertAt, mentionWord, suggest, takeMention } from "./mentions";
import type { DraftFile, LineView, Member, Room } from "./types";
import { RecorderPanel } from "../voice/RecorderPanel";
import { canRecord } from "../voice/recorder";
import { voice } from "../voice/store";

export interface ComposerHandle {
  setReply(line: LineView | null): void;
  focus(): void;
  startEdit(line: LineView): void;
  addPaths(paths: string[]): void;
  addFiles(files: { path: string; name: string; size: number }[]): void;
  insertText(text: string): void;
}

export interface ComposerProps {
  room: Room;
  login: string;
  online: boolean;
  features: string[];
  resolveReply: (id: number) => LineView | undefined;
  onSend: (text: string, replyId: number, replyLine: LineView | undefined, files: DraftFile[]) => void;
  onPickFile: () => void;
  onPickLink: () => void;
  onEdit: (line: LineView, text: string) => void;
  onEditLast: () => void;
  warn: (text: string) => void;
  handle?: Ref<ComposerHandle>;
}

interface FileRow extends DraftFile {
  uid: number;
  preview?: string;
  busy?: boolean;
}

let nextUid = 1;
const pictureRe = /\.(jpe?g|png|webp|bmp)$/i;
const two = (n: number) => String(n).padStart(2, "0");

/** The name of a pasted item that carries none of its own. */
export function pastedName(name: string, mime: string, now: Date = new Date()): string {
  if (name && name !== "image.png") return name;
  const stamp = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())} ${two(now.getHours())}.${two(now.getMinutes())}.${two(now.getSeconds())}`;
  if (mime.startsWith("image/")) {
    let sub = mime.slice(6).split(/[+;]/)[0] || "png";
    if (sub === "jpeg") sub = "jpg";
    return `Снимок ${stamp}.${sub}`;
  }
  return `Вставка ${stamp}`;
}

function readBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => {
      const s = String(r.result ?? "");
      resolve(s.slice(s.indexOf(",") + 1));
    };
    r.onerror = () => reject(r.error ?? new Error("не удалось прочитать"));
    r.readAsDataURL(blob);
  });
}

const baseName = (p: string) => p.split(/[\\/]/).filter(Boolean).pop() ?? p;

export function Composer(props: ComposerProps) {
  const { room, login, online, features, warn } = props;
  const mirror = useStore(mirrorStore);
  const platform = useStore(platformStore);
  const [text, setText] = useState("");
  const [files, setFiles] = useState<FileRow[]>([]);
  const [reply, setReply] = useState<LineView | null>(null);
  const [editing, setEditing] = useState<LineView | null>(null);
  const [aside, setAside] = useState<{ text: string; reply: LineView | null } | null>(null);
  const [sugg, setSugg] = useState<Member[]>([]);
  const [hi, setHi] = useState(0);
  const [compress, setCompress] = useState<string | null>(null);
  const [linksOk, setLinksOk] = useState(false);
  const [recActive, setRecActive] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const root = useRef<HTMLDivElement>(null);
  useNoticeFloor(root);
  const composedAt = useRef(-1);
  const caretTo = useRef<number | null>(null);
  const touched = useRef(false);
  // Rows removed by the user, so a paste that finishes later drops its staged copy.
  const removed = useRef(new Set<number>());
  const live = useRef({ text, files, reply, editing });
  live.current = { text, files, reply, editing };

  const mac = isMacPlatform(platform);
  const hint = mirror.sendKey === "enter" ? "Shift+Enter — новая строка" : `${mac ? "⌘" : "Ctrl"}+Enter — отправить`;
  const outbox = features.includes("outbox");
  const staging = files.some((f) => f.busy);
  const canSend = editing
    ? online && text.trim() !== ""
    : (online || (outbox && files.length === 0)) && !staging && (text.trim() !== "" || files.length > 0);

  const store = useCallback(() => {
    const s = live.current;
    if (s.editing) return;
    drafts.set(room.id, {
      text: s.text,
      cursor: field.current?.selectionStart ?? s.text.length,
      replyTo: s.reply?.id ?? 0,
      files: s.files.filter((f) => !f.busy && f.path),
    });
  }, [room.id]);

  // A change of state is stored once it is drawn: a timer could fire before React has applied it
  // and store the rows as they were.
  const storeAfterDraw = useRef(false);
  const storeLater = () => void (storeAfterDraw.current = true);
  useEffect(() => {
    if (!storeAfterDraw.current) return;
    storeAfterDraw.current = false;
    store();
  });

  // Opening: the room's draft, unless the user was quicker.
  useEffect(() => {
    let alive = true;
    drafts.get(room.id).then((d) => {
      if (!alive || touched.current) return;
      if (d.text || d.files.length) {
        setText(d.text);
        setFiles(d.files.map((f) => ({ ...f, uid: nextUid++ })));
      }
      if (d.replyTo) {
        const here = props.resolveReply(d.replyTo);
        setReply(here ?? { id: d.replyTo, t: 0, from: "", text: "…" });
        // A reply target that is not among the loaded lines is read from history.
        if (!here)
          linesById(room.id, [d.replyTo]).then(
            ([found]) => alive && found && setReply((r) => (r && r.id === found.id ? found : r)),
            () => {},
          );
      }
      caretTo.current = d.cursor > 0 ? Math.min(d.cursor, d.text.length) : d.text.length;
    });
    field.current?.focus();
    return () => {
      alive = false;
      store();
      drafts.flush(room.id);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [room.id]);

  useLayoutEffect(() => {
    const f = field.current;
    if (f && caretTo.current !== null) {
      f.setSelectionRange(caretTo.current, caretTo.current);
      caretTo.current = null;
    }
    if (f) {
      // An empty field is one line high whatever its hint would wrap to.
      f.style.height = "auto";
      const h = f.value ? f.scrollHeight : 0;
      f.style.height = h ? Math.min(h, 220) + "px" : "";
      f.style.overflowY = h > 220 ? "auto" : "hidden";
    }
  });

  useEffect(() => {
    if (!online || !has("App", "LinksAvailable")) return;
    let alive = true;
    call<boolean>("App", "LinksAvailable", room.id).then((v) => alive && setLinksOk(!!v), () => {});
    return () => void (alive = false);
  }, [room.id, online]);

  const pictures = files.filter((f) => pictureRe.test(f.name));
  useEffect(() => {
    if (pictures.length === 0 || compress !== null) return;
    callIf<{ compress?: string } | null>("App", "MediaSettings", null).then(
      (m) => setCompress(typeof m?.compress === "string" ? m.compress : "balanced"),
      () => setCompress("balanced"),
    );
  }, [pictures.length, compress]);

  const recompute = (t: string, caret: number) => {
    const w = mentionWord(t, caret);
    if (w === undefined) {
      setSugg([]);
      return;
    }
    setSugg(suggest(room.members ?? [], login, w));
    setHi(0);
  };

  const addRows = (rows: { path: string; name: string; size: number }[]) => {
    touched.current = true;
    setFiles((fs) => {
      const have = new Set(fs.map((f) => f.path));
      const add: FileRow[] = [];
      for (const r of rows) {
        if (!r.path || have.has(r.path)) continue;
        have.add(r.path);
        add.push({ path: r.path, name: r.name, size: r.size, caption: "", temp: false, original: false, uid: nextUid++ });
      }
      return add.length ? [...fs, ...add] : fs;
    });
    storeLater();
  };

  const removeFile = (uid: number) => {
    removed.current.add(uid);
    const f = live.current.files.find((x) => x.uid === uid);
    if (f?.temp && f.path) dropStaged(f);
    if (f?.preview) URL.revokeObjectURL(f.preview);
    setFiles((fs) => fs.filter((x) => x.uid !== uid));
    storeLater();
  };

  const startEdit = (line: LineView) => {
    if (live.current.files.length > 0) {
      warn("Сначала отправьте или уберите файлы из поля ввода");
      return;
    }
    if (!live.current.editing) setAside({ text: live.current.text, reply: live.current.reply });
    setReply(null);
    setEditing(line);
    setText(line.text ?? "");
    caretTo.current = (line.text ?? "").length;
    field.current?.focus();
  };

  const endEdit = () => {
    setEditing(null);
    setText(aside?.text ?? "");
    setReply(aside?.reply ?? null);
    caretTo.current = (aside?.text ?? "").length;
    setAside(null);
  };

  useImperativeHandle(props.handle, () => ({
    setReply(line) {
      touched.current = true;
      setReply(line);
      storeLater();
      field.current?.focus();
    },
    focus: () => field.current?.focus(),
    startEdit,
    addPaths: (paths) => addRows(paths.map((p) => ({ path: p, name: baseName(p), size: 0 }))),
    addFiles: (fs) => addRows(fs),
    insertText(t) {
      const f = field.current;
      const at = f?.selectionStart ?? live.current.text.length;
      const cur = live.current.text;
      setText(cur.slice(0, at) + t + cur.slice(at));
      caretTo.current = at + t.length;
      touched.current = true;
      f?.focus();
      storeLater();
    },
  }));

  const send = () => {
    if (!canSend) return;
    // The program refuses such a text; the user keeps it to shorten or split it.
    if (tooLong(text)) {
      warn(TOO_LONG);
      field.current?.focus();
      return;
    }
    if (editing) {
      const line = editing;
      const t = text.trim();
      endEdit();
      if (t !== (line.text ?? "").trim()) props.onEdit(line, t);
      return;
    }
    const list: DraftFile[] = files.map(({ path, name, size, caption, temp, original }) => ({ path, name, size, caption, temp, original }));
    props.onSend(text.trim(), reply?.id ?? 0, reply ?? undefined, list);
    setText("");
    setFiles([]);
    setReply(null);
    setSugg([]);
    drafts.clear(room.id);
    field.current?.focus();
  };

  const take = (m: Member) => {
    const f = field.current;
    const r = takeMention(text, f?.selectionStart ?? text.length, m.name);
    setText(r.text);
    caretTo.current = r.caret;
    setSugg([]);
    f?.focus();
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    const ne = e.nativeEvent;
    if (ne.isComposing || ne.keyCode === 229 || (composedAt.current >= 0 && ne.timeStamp - composedAt.current < 60)) return;
    if (sugg.length > 0) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        setHi((h) => (h + (e.key === "ArrowDown" ? 1 : -1) + sugg.length) % sugg.length);
        return;
      }
      if (e.key === "Enter" || e.key === "Tab") {
        e.preventDefault();
        take(sugg[Math.min(hi, sugg.length - 1)]);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        setSugg([]);
        return;
      }
    }
    if (e.key === "Escape") {
      if (editing) {
        e.preventDefault();
        e.stopPropagation();
        endEdit();
      } else if (reply) {
        e.preventDefault();
        e.stopPropagation();
        setReply(null);
        storeLater();
      }
      return;
    }
    if (e.key === "ArrowUp" && !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey && text === "" && files.length === 0 && !editing) {
      e.preventDefault();
      props.onEditLast();
      return;
    }
    if (e.key === "Enter" && !e.shiftKey && !e.altKey && (e.ctrlKey || e.metaKey || mirror.sendKey === "enter")) {
      e.preventDefault();
      send();
    }
  };

  const onPaste = async (e: React.ClipboardEvent<HTMLTextAreaElement>) => {
    const cd = e.clipboardData;
    if (cd.types.includes("text/plain")) return;
    e.preventDefault();
    const items = [...cd.items].filter((i) => i.kind === "file");
    const paths = await windowHost.clipboardFiles();
    if (paths.length > 0) {
      addRows(paths);
      return;
    }
    if (items.length === 0) return;
    if (!has("App", "StageClipboard")) {
      warn("Вставка файлов заработает после обновления клиента; пока перетащите файл в окно");
      return;
    }
    touched.current = true;
    for (const item of items) {
      const blob = item.getAsFile();
      if (!blob) continue;
      const mime = blob.type || item.type || "";
      const picture = mime.startsWith("image/");
      const name = pastedName(blob.name, mime);
      const uid = nextUid++;
      const preview = picture ? URL.createObjectURL(blob) : undefined;
      setFiles((fs) => [...fs, { path: "", name, size: blob.size, caption: "", temp: true, original: false, uid, preview, busy: true }]);
      try {
        const staged = await stageClipboard(name, mime, await readBase64(blob));
        if (removed.current.has(uid)) {
          dropStaged(staged);
          continue;
        }
        setFiles((fs) => fs.map((f) => (f.uid === uid ? { ...f, ...staged, name: staged.name || name, busy: false } : f)));
        storeLater();
      } catch (err) {
        setFiles((fs) => fs.filter((f) => f.uid !== uid));
        warn((picture ? "Изображение не добавлено: " : "Файл не добавлен: ") + errorText(err));
      }
    }
  };

  const placeholder = files.length
    ? "Подпись ко всем файлам…"
    : online
      ? `Сообщение… (@ — упомянуть, ${hint})`
      : outbox
        ? "Нет связи: сообщение уйдёт, когда она появится"
        : "Нет связи с сервером: можно писать, черновик сохранится";

  const compressOn = pictures.length > 0 && compress !== null && compress !== "off";
  const ticked = pictures.every((f) => !f.original);
  const modules = slotActions("composer", features);

  return (
    <div className="composer" ref={root}>
      {editing && (
        <div className="composer-bar">
          <Icon name="edit" size={16} />
          <div className="bar-body">
            <strong>Редактирование</strong>
            <span>{linePreview(editing)}</span>
          </div>
          <IconButton icon="close" size="sm" label="Отменить редактирование" shortcut="Esc" onClick={endEdit} />
        </div>
      )}
      {reply && !editing && (
        <div className="composer-bar">
          <Icon name="reply" size={16} />
          <div className="bar-body">
            <strong>Ответ</strong>
            <span>
              <b>{reply.from}</b> {linePreview(reply)}
            </span>
          </div>
          <IconButton icon="close" size="sm" label="Отменить ответ" shortcut="Esc" onClick={() => { setReply(null); storeLater(); }} />
        </div>
      )}
      {files.length > 0 && (
        <div className="composer-files">
          {files.map((f) => (
            <div key={f.uid} className="composer-file">
              {f.preview ? <img src={f.preview} alt="" /> : <span className="file-icon">📄</span>}
              <div className="file-main">
                <span className="file-name" title={f.path || f.name}>{f.name}</span>
                <span className="file-size">{f.busy ? "подготовка…" : sizeText(f.size)}</span>
              </div>
              <input
                className="caption"
                placeholder="Подпись к файлу"
                aria-label="Подпись к файлу"
                value={f.caption}
                onChange={(e) => {
                  const v = e.target.value;
                  setFiles((fs) => fs.map((x) => (x.uid === f.uid ? { ...x, caption: v } : x)));
                  storeLater();
                }}
              />
              <IconButton icon="close" size="sm" label={"Убрать " + f.name} onClick={() => removeFile(f.uid)} />
            </div>
          ))}
          {compressOn && (
            <label className="compress" title="Без сжатия фото уходят оригиналом, как файл">
              <input
                type="checkbox"
                checked={ticked}
                onChange={(e) => {
                  const on = e.target.checked;
                  setFiles((fs) => fs.map((x) => (pictureRe.test(x.name) ? { ...x, original: !on } : x)));
                  storeLater();
                }}
              />
              {" Сжать фото" + (pictures.length > 1 ? ` (${pictures.length})` : "")}
              <span className="hint">{!ticked ? "отправятся оригиналы" : compress === "strong" ? "сильно, до 1600 точек" : "до 2560 точек, без EXIF"}</span>
            </label>
          )}
        </div>
      )}
      <PrepLines room={room.id} />
      {sugg.length > 0 && (
        <ul className="mentions" role="listbox" aria-label="Упоминание">
          {sugg.map((m, i) => (
            <li
              key={m.name}
              role="option"
              aria-selected={i === hi}
              onMouseDown={(e) => {
                e.preventDefault();
                take(m);
              }}
            >
              {"@" + m.name}
              {m.agent && <Icon name="bot" size={14} label="агент" />}
            </li>
          ))}
        </ul>
      )}
      <div className="composer-row">
        {has("App", "PickAndSendFile") && (
          <IconButton icon="paperclip" label="Отправить файл (или перетащите его в окно)" disabled={!online} onClick={props.onPickFile} />
        )}
        {linksOk && has("App", "PickAndSendLink") && (
          <IconButton icon="link" label="Отправить по ссылке… (большой файл остаётся на этом компьютере)" disabled={!online} onClick={props.onPickLink} />
        )}
        <textarea
          ref={field}
          className="composer-field"
          rows={1}
          value={text}
          placeholder={placeholder}
          aria-label="Сообщение"
          onChange={(e) => {
            touched.current = true;
            setText(e.target.value);
            recompute(e.target.value, e.target.selectionStart);
          }}
          onInput={() => storeLater()}
          onKeyUp={store}
          onClick={store}
          onKeyDown={onKeyDown}
          onCompositionEnd={(e) => void (composedAt.current = e.nativeEvent.timeStamp)}
          onPaste={(e) => void onPaste(e)}
        />
        <IconButton
          icon="at"
          label="Упомянуть агента или участника"
          onClick={() => {
            const f = field.current;
            const r = insertAt(text, f?.selectionStart ?? text.length);
            setText(r.text);
            caretTo.current = r.caret;
            recompute(r.text, r.caret);
            f?.focus();
          }}
        />
        {modules.map((a) => (
          <IconButton key={a.id} icon={a.icon} label={a.title} onClick={() => a.run(room)} />
        ))}
        {!editing && ((text.trim() === "" && files.length === 0 && canRecord(has("App", "SendVoice"))) || recActive || voice.unsent.has(room.id)) ? (
          <RecorderPanel
            key={room.id}
            room={room.id}
            roomName={room.name}
            replyId={reply?.id ?? 0}
            online={online}
            warn={warn}
            onActive={setRecActive}
            onSent={() => {
              setReply(null);
              storeLater();
              field.current?.focus();
            }}
          />
        ) : (
          <button type="button" className="send-btn" disabled={!canSend} title={hint} aria-label={editing ? "Сохранить" : "Отправить"} onClick={send}>
            <Icon name={editing ? "check" : "send"} size={18} />
          </button>
        )}
      </div>
    </div>
  );
}
