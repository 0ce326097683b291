// The choice of the room that files shared into the program go to: the files (each can be left
// out), a filter over the rooms open for writing, and the rows; a room takes the files into its
// composer.
import { useMemo, useRef, useState } from "react";
import { Dialog } from "../kit/Dialog";
import { sizeText } from "../kit/format";
import type { SharePickerProps } from "../frame/screens";
import type { SharedFile } from "../bridge/windowHost";
import { pickerRooms, withAgents } from "./pickerRooms";

export function SharePicker({ share, rooms, onPick, onClose }: SharePickerProps) {
  const [files, setFiles] = useState<SharedFile[]>(share.files);
  const [filter, setFilter] = useState("");
  const field = useRef<HTMLInputElement>(null);
  const list = useMemo(() => pickerRooms(rooms, filter), [rooms, filter]);
  const total = files.reduce((n, f) => n + (f.size || 0), 0);
  const title = share.files.length === 1 ? "Отправить файл" : "Отправить файлы: " + share.files.length;

  return (
    <Dialog title={title} onClose={onClose} initialFocus={field} className="share-picker">
      <ul className="share-files" aria-label="Файлы">
        {files.map((f) => (
          <li key={f.path}>
            <span className="share-name" title={f.path}>{f.name}</span>
            <span className="share-size">{sizeText(f.size || 0)}</span>
            <button type="button" className="btn sm ghost" aria-label={"Убрать " + f.name} onClick={() => setFiles((fs) => fs.filter((x) => x.path !== f.path))}>
              Убрать
            </button>
          </li>
        ))}
      </ul>
      {files.length === 0 && <p className="muted">Файлов не осталось</p>}
      {files.length > 1 && <p className="muted">{"Всего " + sizeText(total)}</p>}
      {share.skipped.length > 0 && (
        <div className="share-skipped">
          <p>Не добавлено:</p>
          <ul>
            {share.skipped.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ul>
        </div>
      )}
      <input
        ref={field}
        type="search"
        className="input"
        placeholder="Найти комнату"
        aria-label="Найти комнату"
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
      />
      <div className="share-rooms" role="list" aria-label="Комнаты">
        {list.length === 0 && <p className="muted">Комнат не найдено</p>}
        {list.map((r) => (
          <button key={r.id} type="button" role="listitem" className="share-room" disabled={files.length === 0} onClick={() => onPick(r.id, files)}>
            <span className="share-room-name">{"# " + r.name}</span>
            {withAgents(r) && <span className="room-mark">🤖 с агентом</span>}
            {r.archived && <span className="room-mark">в архиве</span>}
          </button>
        ))}
      </div>
      <p className="muted">Файлы встанут в поле ввода комнаты: там можно добавить подпись и отправить.</p>
    </Dialog>
  );
}
