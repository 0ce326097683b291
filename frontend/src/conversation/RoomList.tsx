// The room list column: search of rooms and people, folder tabs with counters, the pinned group in
// the user's order (changed by dragging), the other rooms by their last line, and the archive.
import { useEffect, useImperativeHandle, useRef, useState, type DragEvent } from "react";
import { call, has } from "../bridge/host";
import { Avatar, Icon } from "../kit/controls";
import { errorText } from "../kit/format";
import { notify } from "../kit/notices";
import { ContextMenu } from "../kit/Menu";
import { roomMenuItems } from "../rooms/roomMenu";
import { useStore } from "../kit/store";
import { prefsStore } from "../prefs/prefs";
import { validFolder, type Folder } from "../frame/rooms";
import type { RoomListHandle, RoomListProps } from "../frame/screens";
import {
  folderCount,
  folderTitles,
  highlightParts,
  listRooms,
  memberHits,
  parseQuery,
  reorderPins,
  rowLabel,
  rowPreview,
  rowTime,
  sendMark,
} from "./roomList";
import type { Room } from "./types";
import { GlobalSearch, searchesMessages } from "../search/GlobalSearch";

const DRAG_TYPE = "application/x-velmora-room";

const emptyTexts: Record<Folder, string> = {
  all: "Все комнаты в архиве.",
  unread: "Всё прочитано.",
  mentions: "Новых упоминаний нет.",
  agents: "Нет комнат с агентами.",
  archive: "Архив пуст.",
};

export function RoomList(props: RoomListProps & { handle?: React.Ref<RoomListHandle> }) {
  const rooms = props.rooms as unknown as Room[];
  const { login, active } = props;
  const folder = validFolder(props.folder);
  const prefs = useStore(prefsStore);
  const [search, setSearch] = useState("");
  const [dragged, setDragged] = useState(0);
  const [menu, setMenu] = useState<{ room: Room; at: { x: number; y: number } } | null>(null);
  const box = useRef<HTMLInputElement>(null);
  const listEl = useRef<HTMLDivElement>(null);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const searching = search.trim() !== "";
  const { pinned, others } = listRooms(rooms, folder, search);
  const ordered = [...pinned, ...others];
  const q = parseQuery(search);
  const archivedCount = rooms.filter((r) => r.archived).length;
  const size = prefs.density === "compact" ? 34 : 42;
  const now = Date.now();

  useImperativeHandle(props.handle, () => ({
    focusSearch() {
      box.current?.focus();
      box.current?.select();
    },
  }));

  // The kept scroll offset comes back when the list is shown.
  useEffect(() => {
    const el = listEl.current;
    if (el && props.scroll) el.scrollTop = props.scroll;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const select = (id: number) => {
    setSearch("");
    props.ops.openRoom(id);
  };

  const rowsEls = () => [...(listEl.current?.querySelectorAll<HTMLElement>("[data-room-row]") ?? [])];

  const onRowKey = (e: React.KeyboardEvent, id: number) => {
    const rows = rowsEls();
    const i = rows.indexOf(e.currentTarget as HTMLElement);
    if (e.key === "ArrowDown") {
      e.preventDefault();
      rows[Math.min(i + 1, rows.length - 1)]?.focus();
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      if (i <= 0) box.current?.focus();
      else rows[i - 1].focus();
    } else if (e.key === "Home") {
      e.preventDefault();
      rows[0]?.focus();
    } else if (e.key === "End") {
      e.preventDefault();
      rows[rows.length - 1]?.focus();
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      select(id);
    } else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
      e.preventDefault();
      const r = rooms.find((x) => x.id === id);
      const b = (e.currentTarget as HTMLElement).getBoundingClientRect();
      if (r) setMenu({ room: r, at: { x: b.left + 24, y: b.bottom } });
    }
  };

  const dropOn = (e: DragEvent, target: Room) => {
    const id = Number(e.dataTransfer.getData(DRAG_TYPE) || dragged);
    setDragged(0);
    if (!id || id === target.id || searching || pinned.length < 2 || !pinned.some((r) => r.id === id)) return;
    e.preventDefault();
    const order = reorderPins(pinned.map((r) => r.id), id, target.id);
    if (!has("App", "SetPinOrder")) return;
    call("App", "SetPinOrder", order).catch((err) => notify({ text: errorText(err), kind: "warning" }));
  };

  const row = (r: Room) => {
    const hits = searching ? memberHits(r, q) : [];
    const pv = rowPreview(r, login, hits);
    const mark = sendMark(r, login);
    const agentRoom = (r.members ?? []).some((m) => m.agent);
    const alerted = props.alerted(r as never);
    const isPinned = r.pinned && !r.archived;
    const canDrag = isPinned && !searching && pinned.length >= 2;
    return (
      <div
        key={r.id}
        role="option"
        aria-selected={r.id === active}
        aria-label={rowLabel(r, alerted)}
        tabIndex={r.id === active || (active === 0 && r === ordered[0]) ? 0 : -1}
        data-room-row={r.id}
        className={`room-row${r.id === active ? " active" : ""}${dragged && canDrag ? " drag-target" : ""}`}
        draggable
        onDragStart={(e) => {
          e.dataTransfer.setData("text/plain", String(r.id));
          e.dataTransfer.setData(DRAG_TYPE, String(r.id));
          if (canDrag) setDragged(r.id);
        }}
        onDragEnd={() => setDragged(0)}
        onDragOver={(e) => {
          if (canDrag && dragged && dragged !== r.id) e.preventDefault();
        }}
        onDrop={(e) => canDrag && dropOn(e, r)}
        onClick={() => select(r.id)}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ room: r, at: { x: e.clientX, y: e.clientY } });
        }}
        onKeyDown={(e) => onRowKey(e, r.id)}
      >
        <Avatar name={r.name} size={size} room agent={agentRoom} />
        <div className="room-main">
          <div className="room-line1">
            <span className="room-name">
              {highlightParts(r.name, searching ? search : "").map((p, i) => (p.hit ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
            </span>
            {r.readOnly && <span className="room-mark" title="Комната закрыта: только чтение"><Icon name="lock" size={13} label="только чтение" /></span>}
            {alerted && <span className="room-mark warn"><Icon name="warning" size={13} label="У участника сменился ключ: сверьте код" /></span>}
            {r.muted && <span className="room-mark" title="Уведомления выключены"><Icon name="bell-off" size={13} label="без звука" /></span>}
            <span className="room-time">
              {mark && (
                <span className={`send-mark ${mark.kind}`} title={mark.title}>
                  {mark.kind === "sent" ? <Icon name="check" size={13} label={mark.text} /> : mark.kind === "failed" ? <Icon name="warning" size={13} label={mark.text} /> : mark.text}
                </span>
              )}
              {rowTime(r.last?.t ?? 0, now)}
            </span>
          </div>
          <div className="room-line2">
            <span className="room-preview">
              {pv.prefix && <span className={pv.draft ? "draft-mark" : "prefix"}>{pv.prefix} </span>}
              {pv.text}
            </span>
            {isPinned && !(r.unread > 0) && !(r.mentions > 0) && <Icon name="pin" size={13} label="закреплена" />}
            {r.mentions > 0 && <span className="badge badge-warning" title="Вас упомянули">@</span>}
            {r.unread > 0 && (
              <span className={`badge ${r.muted ? "badge-muted" : "badge-accent"}`} role="img" aria-label={r.unread + " непрочитанных"}>
                {r.unread > 99 ? "99+" : r.unread}
              </span>
            )}
          </div>
        </div>
      </div>
    );
  };

  let body;
  if (rooms.length === 0) {
    body = (
      <div className="empty-state">
        <h2>Комнат пока нет</h2>
        <p>Создайте первую и добавьте друга по логину.</p>
        <button type="button" className="btn primary" onClick={() => props.ops.openDialog("room")}>Создать комнату</button>
      </div>
    );
  } else if (ordered.length === 0) {
    body = <p className="list-empty">{searching ? "Комнаты и люди не найдены." : emptyTexts[folder]}</p>;
  } else {
    body = (
      <>
        {searching && <h3 className="list-heading">Комнаты и люди</h3>}
        {pinned.length > 0 && !searching && <h3 className="list-heading">Закреплённые</h3>}
        {pinned.map(row)}
        {pinned.length > 0 && others.length > 0 && <div className="list-sep" role="separator" />}
        {others.map(row)}
      </>
    );
  }

  return (
    <div className="room-list">
      <div className="list-search">
        <Icon name="search" size={16} />
        <input
          ref={box}
          type="search"
          placeholder="Поиск комнат, людей и сообщений"
          aria-label="Поиск комнат, людей и сообщений"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape" && search) {
              e.preventDefault();
              e.stopPropagation();
              setSearch("");
            } else if (e.key === "ArrowDown") {
              e.preventDefault();
              rowsEls()[0]?.focus();
            } else if (e.key === "Enter" && ordered[0]) {
              e.preventDefault();
              select(ordered[0].id);
            }
          }}
        />
      </div>
      {!searching && folder !== "archive" && (
        <div className="folder-tabs" role="tablist" aria-label="Папки">
          {folderTitles.map(([f, title]) => {
            const n = folderCount(rooms, f);
            return (
              <button key={f} type="button" role="tab" aria-selected={folder === f} className="folder-tab" onClick={() => props.onFolder(f)}>
                {title}
                {n > 0 && <span className="tab-count">{n}</span>}
              </button>
            );
          })}
        </div>
      )}
      {!searching && folder === "archive" && (
        <div className="archive-head">
          <button type="button" className="btn sm ghost" onClick={() => props.onFolder("all")}>
            <Icon name="back" size={16} /> Мой архив
          </button>
          <p className="muted">Комнаты здесь скрыты только у вас и на этом устройстве. Остальные участники продолжают общение.</p>
        </div>
      )}
      <div
        ref={listEl}
        className="room-rows"
        role="listbox"
        aria-label="Комнаты"
        onScroll={(e) => {
          const top = e.currentTarget.scrollTop;
          clearTimeout(scrollTimer.current);
          scrollTimer.current = setTimeout(() => props.onScrollSave?.(Math.round(top)), 300);
        }}
      >
        {body}
        {searching && searchesMessages(search) && has("App", "SearchMessages") && <GlobalSearch query={search} rooms={rooms} onOpen={(id) => props.ops.openRoom(id)} />}
      </div>
      {!searching && folder !== "archive" && archivedCount > 0 && (
        <button type="button" className="archive-btn" onClick={() => props.onFolder("archive")}>
          <Icon name="archive" size={16} /> Мой архив
          {folderCount(rooms, "archive") > 0 ? <span className="tab-count">{folderCount(rooms, "archive")}</span> : <span className="dim-count">{archivedCount}</span>}
        </button>
      )}
      {menu && (
        <ContextMenu
          label={"Комната " + menu.room.name}
          at={menu.at}
          onClose={() => setMenu(null)}
          entries={roomMenuItems(menu.room as never, {
            login,
            admin: props.admin,
            pinned: listRooms(rooms, "all", "").pinned.map((x) => x.id),
            ops: props.ops,
          })}
        />
      )}
    </div>
  );
}
