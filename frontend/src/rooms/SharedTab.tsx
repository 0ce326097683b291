// One shared-materials tab (media, files or links): the room's list from `SharedItems` with search,
// order and month headings, drawn in windowed rows so a long list opens and scrolls quickly.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { call, callIf, has, on, openExternal } from "../bridge/host";
import { Banner, Icon, IconButton } from "../kit/controls";
import { EmptyState } from "../kit/EmptyState";
import { dayLabel, sizeText } from "../kit/format";
import { notify } from "../kit/notices";
import { useStore } from "../kit/store";
import { durationText, emptyTitles, filterItems, prepareSearch, groupByMonth, hostOf, ORDERS, ordersOf, sortItems, type Order, type SharedItem, type SharedTab as Tab } from "./shared";
import { mediaLink } from "./thumbs";
import { why } from "./text";

const RELOAD_MS = 300;

type Row =
  | { kind: "head"; key: string; title: string }
  | { kind: "tiles"; key: string; items: SharedItem[] }
  | { kind: "item"; key: string; item: SharedItem };

const HEAD_H = 34;
// Rows drawn beyond each edge of the viewport; the drawn range moves only after half of it scrolled by.
const OVERSCAN = 600;
const ROW_H: Record<Tab, number> = { media: 0, files: 64, links: 68 };

/** The room's list for a tab: reloaded on room change and 300 ms after a burst of room events; late answers dropped. */
function useSharedItems(room: number, tab: Tab) {
  const [state, setState] = useState<{ room: number; items: SharedItem[]; loading: boolean; error: string }>({ room, items: [], loading: true, error: "" });
  const seq = useRef(0);
  const roomRef = useRef(room);
  roomRef.current = room;

  const load = useMemo(
    () => () => {
      const mine = ++seq.current;
      setState((s) => (s.room === room ? { ...s, loading: true } : { room, items: [], loading: true, error: "" }));
      callIf<SharedItem[]>("App", "SharedItems", [], room, tab).then(
        (list) => {
          if (mine !== seq.current || roomRef.current !== room) return;
          setState({ room, items: Array.isArray(list) ? list : [], loading: false, error: "" });
        },
        (e) => {
          if (mine !== seq.current || roomRef.current !== room) return;
          setState({ room, items: [], loading: false, error: why(e) });
        },
      );
    },
    [room, tab],
  );

  useEffect(() => {
    load();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const later = () => {
      clearTimeout(timer);
      timer = setTimeout(load, RELOAD_MS);
    };
    const forRoom = (ev: unknown) => {
      if (ev && typeof ev === "object" && (ev as { room?: unknown }).room === room) later();
    };
    const offs = [on("message", forRoom), on("expired", forRoom), on("media", later)];
    return () => {
      clearTimeout(timer);
      offs.forEach((o) => o());
      seq.current++;
    };
  }, [load, room]);

  return state.room === room ? state : { room, items: [], loading: true, error: "" };
}

/**
 * One observer for all tiles of a tab: a tile's line is registered with the media link while the
 * tile is on screen and unregistered when it leaves or goes away.
 */
class Visibility {
  private shown = new Map<Element, number>();
  private lines = new Map<Element, { line: number; cached?: boolean }>();
  private io: IntersectionObserver | null =
    typeof IntersectionObserver === "undefined"
      ? null
      : new IntersectionObserver((entries) => {
          const link = mediaLink();
          for (const e of entries) {
            const it = this.lines.get(e.target);
            if (!it) continue;
            if (e.isIntersecting && !this.shown.has(e.target)) {
              this.shown.set(e.target, it.line);
              link.register(it.line, it.cached);
            } else if (!e.isIntersecting && this.shown.has(e.target)) {
              this.shown.delete(e.target);
              link.unregister(it.line);
            }
          }
        });

  watch(el: Element, line: number, cached?: boolean): () => void {
    this.lines.set(el, { line, cached });
    this.io?.observe(el);
    return () => {
      this.io?.unobserve(el);
      this.lines.delete(el);
      if (this.shown.delete(el)) mediaLink().unregister(line);
    };
  }

  close(): void {
    this.io?.disconnect();
    for (const line of this.shown.values()) mediaLink().unregister(line);
    this.shown.clear();
    this.lines.clear();
  }
}

const Tile = memo(function Tile({ item, room, size, seen }: { item: SharedItem; room: number; size: number; seen: Visibility }) {
  const ref = useRef<HTMLButtonElement>(null);
  const link = mediaLink();
  useStore(link.version);
  useEffect(() => {
    const el = ref.current;
    return el ? seen.watch(el, item.line, item.cached) : undefined;
  }, [item.line, item.cached, seen]);
  const video = item.kind === "video";
  const thumb = link.thumb(item.line);
  const label = `${video ? "Видео" : "Фото"} «${item.name ?? ""}», ${sizeText(item.size ?? 0)}, от ${item.from}, ${dayLabel(item.t)}`;
  return (
    <button
      ref={ref}
      type="button"
      className="media-tile"
      style={{ width: size, height: size }}
      aria-label={label}
      title={item.name}
      disabled={!link.open}
      onClick={() => link.open?.(room, item.line)}
    >
      {thumb ? <img src={thumb} alt="" draggable={false} /> : <Icon name={video ? "video" : "image"} size={28} />}
      {video && (
        <span className="tile-video">
          <Icon name="play" size={12} /> {durationText(item.duration)}
        </span>
      )}
    </button>
  );
});

function FileRow({ item, onJump, saved, saving, onSave }: { item: SharedItem; onJump: () => void; saved?: string; saving: boolean; onSave: () => void }) {
  const meta = [sizeText(item.size ?? 0), item.duration ? durationText(item.duration) : "", item.from, dayLabel(item.t)].filter(Boolean).join(" · ");
  return (
    <div className="shared-row">
      <Icon name={item.kind === "audio" ? "music" : "file"} size={22} />
      <div className="shared-main">
        <strong title={item.name}>{item.name}</strong>
        <span className="muted">{meta}</span>
      </div>
      {has("App", "Download") &&
        (saved ? (
          <IconButton icon="folder" label="Показать в папке" size="sm" onClick={() => call("App", "ShowInFolder", saved).catch((e) => notify({ text: why(e), kind: "warning" }))} />
        ) : (
          <IconButton icon="download" label="Сохранить в Загрузки" size="sm" busy={saving} onClick={onSave} />
        ))}
      <IconButton icon="chat" label="Показать в чате" size="sm" onClick={onJump} />
    </div>
  );
}

function LinkRow({ item, onJump }: { item: SharedItem; onJump: () => void }) {
  return (
    <div className="shared-row">
      <Icon name="link" size={22} />
      <button type="button" className="shared-main link-open" title={item.url} onClick={() => item.url && openExternal(item.url)}>
        <strong>{hostOf(item.url ?? "")}</strong>
        {item.text && <span className="link-text">{item.text}</span>}
        <span className="muted">{`${item.from} · ${dayLabel(item.t)}`}</span>
      </button>
      <IconButton icon="chat" label="Показать в чате" size="sm" onClick={onJump} />
    </div>
  );
}

export function SharedTabView({ room, tab, onJump }: { room: number; tab: Tab; onJump: (line: number) => void }) {
  const { items, loading, error } = useSharedItems(room, tab);
  const [search, setSearch] = useState("");
  const [order, setOrder] = useState<Order>("new");
  const [saved, setSaved] = useState<Record<number, string>>({});
  const [saving, setSaving] = useState<Record<number, boolean>>({});
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 600, width: 320 });
  const [seen] = useState(() => new Visibility());
  useEffect(() => () => seen.close(), [seen]);

  useEffect(() => {
    setSearch("");
    setSaved({});
  }, [room]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => setView((v) => ({ ...v, height: el.clientHeight || 600, width: el.clientWidth || 320 }));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const cols = Math.max(3, Math.floor(view.width / 110));
  const tile = Math.floor((view.width - (cols - 1) * 4) / cols);
  // Sorted once per answer and order; a keystroke only filters the sorted list, which keeps its order.
  const sorted = useMemo(() => sortItems(items, order), [items, order]);
  useEffect(() => {
    // After the list is on screen, so the first search keystroke finds the texts ready.
    const t = setTimeout(() => prepareSearch(items), 50);
    return () => clearTimeout(t);
  }, [items]);
  const shown = useMemo(() => filterItems(sorted, search), [sorted, search]);
  const rows = useMemo(() => {
    const out: Row[] = [];
    for (const g of groupByMonth(shown, order)) {
      if (g.title) out.push({ kind: "head", key: "h" + out.length, title: g.title });
      if (tab === "media") for (let i = 0; i < g.items.length; i += cols) out.push({ kind: "tiles", key: "t" + g.items[i].line + "-" + out.length, items: g.items.slice(i, i + cols) });
      else g.items.forEach((it, i) => out.push({ kind: "item", key: `${it.line}-${out.length}-${i}`, item: it }));
    }
    return out;
  }, [shown, order, tab, cols]);
  const { heights, offsets, total } = useMemo(() => {
    const heights = rows.map((r) => (r.kind === "head" ? HEAD_H : r.kind === "tiles" ? tile + 4 : ROW_H[tab]));
    const offsets: number[] = [];
    let total = 0;
    for (const h of heights) {
      offsets.push(total);
      total += h;
    }
    return { heights, offsets, total };
  }, [rows, tile, tab]);
  const from = view.top - OVERSCAN;
  const to = view.top + view.height + OVERSCAN;
  let first = 0;
  while (first < rows.length && offsets[first] + heights[first] < from) first++;
  let last = first;
  while (last < rows.length && offsets[last] < to) last++;

  const save = (line: number) => {
    setSaving((s) => ({ ...s, [line]: true }));
    call<string>("App", "Download", line).then(
      (path) => {
        setSaving((s) => ({ ...s, [line]: false }));
        setSaved((m) => ({ ...m, [line]: String(path ?? "") }));
      },
      (e) => {
        setSaving((s) => ({ ...s, [line]: false }));
        notify({ text: "Не сохранилось: " + why(e), kind: "warning" });
      },
    );
  };

  const render = (r: Row) => {
    if (r.kind === "head") return <h4 className="month-head">{r.title}</h4>;
    if (r.kind === "tiles")
      return (
        <div className="tile-row">
          {r.items.map((it) => (
            <Tile key={it.line} item={it} room={room} size={tile} seen={seen} />
          ))}
        </div>
      );
    if (tab === "files")
      return <FileRow item={r.item} onJump={() => onJump(r.item.line)} saved={saved[r.item.line]} saving={!!saving[r.item.line]} onSave={() => save(r.item.line)} />;
    return <LinkRow item={r.item} onJump={() => onJump(r.item.line)} />;
  };

  const placeholder = tab === "links" ? "Поиск по адресу или автору" : "Поиск по имени или автору";
  return (
    <div className="shared-tab" data-tab={tab}>
      <div className="shared-tools">
        <input type="search" placeholder={placeholder} aria-label={placeholder} value={search} onChange={(e) => setSearch(e.target.value)} />
        <select aria-label="Порядок" value={order} onChange={(e) => setOrder(e.target.value as Order)}>
          {ORDERS.filter((o) => ordersOf(tab).includes(o.value)).map((o) => (
            <option key={o.value} value={o.value}>{o.label}</option>
          ))}
        </select>
      </div>
      {error && (
        <div className="shared-error">
          <Banner tone="danger">{error}</Banner>
        </div>
      )}
      <div ref={scroller} className="shared-scroll" onScroll={(e) => {
          const top = e.currentTarget.scrollTop;
          setView((v) => (Math.abs(v.top - top) < OVERSCAN / 2 ? v : { ...v, top }));
        }}>
        {!loading && !error && shown.length === 0 ? (
          <EmptyState icon={tab === "media" ? "image" : tab === "files" ? "file" : "link"} title={search.trim() ? "Ничего не нашлось" : emptyTitles[tab]} />
        ) : (
          <div className="shared-body" style={{ height: total }} role="list" aria-busy={loading || undefined}>
            {rows.slice(first, last).map((r, k) => (
              <div key={r.key} role="listitem" className="shared-slot" style={{ top: offsets[first + k], height: heights[first + k] }}>
                {render(r)}
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
