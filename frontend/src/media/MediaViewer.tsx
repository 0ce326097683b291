// The full-window viewer of a room's photos and videos, oldest first: the picture zoomed and
// panned, the video played from the program's media server, the fetch of a file not yet cached,
// saving a copy to the downloads folder, and the keys, which act only while it is on top.
import { useEffect, useRef, useState } from "react";
import { call, has } from "../bridge/host";
import { joinModalStack } from "../kit/Dialog";
import { Icon, IconButton } from "../kit/controls";
import { dayLabel, errorText, sizeText, timeOfDay } from "../kit/format";
import { notify } from "../kit/notices";
import { useStore } from "../kit/store";
import { durationText } from "./measure";
import { media, mediaUrl } from "./store";
import { useLineMedia } from "./useLineMedia";
import { widthFitOffered } from "./zoom";
import { ZoomStage, type ZoomHandle, type ZoomInfo } from "./ZoomStage";
import { percentOf } from "./PhotoCard";
import type { SharedItem } from "../rooms/shared";

// One entry of `SharedItems`(room, "media"): the record the room panel's shared tabs read.
export type { SharedItem };

export function MediaViewer() {
  const store = media();
  const at = useStore(store.viewer);
  if (!at.line) return null;
  return <ViewerOpen key={at.room + ":" + at.line} room={at.room} line={at.line} onClose={() => store.closeViewer()} />;
}

function ViewerOpen({ room, line, onClose }: { room: number; line: number; onClose: () => void }) {
  const [items, setItems] = useState<SharedItem[] | null>(null);
  const [index, setIndex] = useState(0);

  useEffect(() => {
    let alive = true;
    media().sharedItems<SharedItem>(room, "media").then(
      (list) => {
        if (!alive) return;
        const oldest = list.slice().reverse();
        const i = oldest.findIndex((x) => x.line === line);
        // The line left the room's media (deleted or expired): nothing to show.
        if (i < 0) return onClose();
        setItems(oldest);
        setIndex(i);
      },
      (e) => {
        if (!alive) return;
        notify({ text: "Не открылось: " + errorText(e), kind: "error" });
        onClose();
      },
    );
    return () => void (alive = false);
  }, [room, line]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!items) return null;
  return <ViewerBody items={items} index={index} onIndex={setIndex} onClose={onClose} />;
}

function ViewerBody({ items, index, onIndex, onClose }: { items: SharedItem[]; index: number; onIndex: (i: number) => void; onClose: () => void }) {
  const item = items[index];
  const video = item.kind === "video";
  const m = useLineMedia({ id: item.line, cached: item.cached });
  const store = media();
  // Before the store holds the line (its first drawing), the list's own mark stands.
  const cached = store.shown(item.line) ? m.cached : !!item.cached;
  const zoom = useRef<ZoomHandle>(null);
  const [info, setInfo] = useState<ZoomInfo>({ zoom: 1, fits: null, natural: null, overflow: false });
  const [failed, setFailed] = useState<Record<number, string>>({});
  const [saved, setSaved] = useState<Record<number, string>>({});
  const saving = useRef(false);
  const box = useRef<HTMLDivElement>(null);
  const layer = useRef<ReturnType<typeof joinModalStack> | null>(null);
  const [videoSize, setVideoSize] = useState<{ width: number; height: number } | null>(null);

  useEffect(() => {
    const l = joinModalStack();
    layer.current = l;
    const before = document.activeElement as HTMLElement | null;
    box.current?.focus();
    return () => {
      l.leave();
      if (before && before.isConnected) before.focus();
    };
  }, []);

  const fetch = (id: number) => {
    setFailed((f) => {
      const { [id]: _, ...rest } = f;
      return rest;
    });
    store.fetchNow(id).catch((e) => {
      const t = errorText(e);
      setFailed((f) => ({ ...f, [id]: t }));
      notify({ text: "Не загрузилось: " + t, kind: "error" });
    });
  };

  // A file not in the cache is fetched as soon as it is shown.
  useEffect(() => {
    const cur = store.get(item.line);
    if (!(store.shown(item.line) ? cur.cached : item.cached) && cur.progress?.state !== "active") fetch(item.line);
    setInfo({ zoom: 1, fits: null, natural: null, overflow: false });
    setVideoSize(null);
  }, [item.line]); // eslint-disable-line react-hooks/exhaustive-deps

  const save = () => {
    if (saving.current || !has("App", "Download")) return;
    saving.current = true;
    const id = item.line;
    const name = item.name ?? "";
    call<string>("App", "Download", id)
      .then((path) => {
        setSaved((s) => ({ ...s, [id]: typeof path === "string" ? path : "" }));
        notify({ text: "Сохранено в «Загрузки/Velmora»: " + name, kind: "success" });
      })
      .catch((e) => notify({ text: "Не сохранилось: " + errorText(e), kind: "error" }))
      .finally(() => void (saving.current = false));
  };

  const go = (i: number) => {
    if (i >= 0 && i < items.length && i !== index) onIndex(i);
  };

  const keyRef = useRef<(e: KeyboardEvent) => void>(() => {});
  keyRef.current = (e: KeyboardEvent) => {
    if (!layer.current?.top()) return;
    const mod = e.ctrlKey || e.metaKey;
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
      return;
    }
    if (mod && (e.key === "s" || e.key === "S" || e.code === "KeyS")) {
      e.preventDefault();
      save();
      return;
    }
    const t = e.target as HTMLElement | null;
    if (t && (t.closest("video") || t.closest("input, textarea, select, [contenteditable='true']"))) return;
    if (mod || e.altKey) return;
    const z = zoom.current;
    const picture = !video && cached && !!z;
    let handled = true;
    switch (e.key) {
      case "ArrowLeft":
      case "ArrowRight": {
        const step = e.key === "ArrowLeft" ? -1 : 1;
        if (picture && z!.wider()) z!.scrollBy(60 * step, 0);
        else go(index + step);
        break;
      }
      case "ArrowUp":
      case "ArrowDown":
        if (picture && z!.overflows()) z!.scrollBy(0, e.key === "ArrowUp" ? -60 : 60);
        else handled = false;
        break;
      case "PageUp":
      case "PageDown":
        if (picture && z!.overflows()) z!.scrollBy(0, (e.key === "PageUp" ? -1 : 1) * Math.max(40, z!.pageHeight() * 0.9));
        else handled = false;
        break;
      case "Home":
        go(0);
        break;
      case "End":
        go(items.length - 1);
        break;
      case "+":
      case "=":
        if (picture) z!.zoomBy(1.25);
        break;
      case "-":
      case "−":
      case "_":
        if (picture) z!.zoomBy(0.8);
        break;
      case "0":
        if (picture) z!.fit();
        break;
      case "1":
        if (picture) z!.natural();
        break;
      case "w":
      case "W":
      case "ц":
      case "Ц":
        if (picture) z!.widthFit();
        break;
      default:
        handled = false;
    }
    if (handled) e.preventDefault();
  };
  useEffect(() => {
    const h = (e: KeyboardEvent) => keyRef.current(e);
    window.addEventListener("keydown", h, true);
    return () => window.removeEventListener("keydown", h, true);
  }, []);

  const name = item.name ?? "";
  const when = dayLabel(item.t) + ", " + timeOfDay(item.t);
  const pixels = video ? videoSize : info.natural;
  const f = info.fits;
  const pct = percentOf(m);
  const error = failed[item.line] ?? (m.progress?.state === "failed" ? m.progress.error || "ошибка загрузки" : "");
  const savedPath = saved[item.line] ?? "";
  const what = video ? "Видео" : "Фото";
  const caption = (item.text ?? "").trim();

  let stage;
  if (!cached) {
    stage = (
      <div className="viewer-wait">
        {m.thumb && <img className="viewer-blur" src={m.thumb} alt="" />}
        <div className="viewer-wait-text" role="status">
          {error ? (
            <>
              <p>{"Не загрузилось: " + error}</p>
              <button type="button" className="btn primary" onClick={() => fetch(item.line)}>Повторить</button>
            </>
          ) : (
            <p>{"Загружается" + (pct !== undefined ? " " + pct + "%" : "")}</p>
          )}
        </div>
      </div>
    );
  } else if (video) {
    stage = (
      <div className="viewer-video">
        <video
          key={item.line}
          src={mediaUrl(item.line)}
          controls
          autoPlay
          preload="metadata"
          aria-label={"Видео «" + name + "»"}
          onLoadedMetadata={(e) => setVideoSize({ width: e.currentTarget.videoWidth, height: e.currentTarget.videoHeight })}
        />
      </div>
    );
  } else {
    stage = (
      <ZoomStage
        key={item.line}
        src={mediaUrl(item.line)}
        alt={name}
        handle={zoom}
        onInfo={setInfo}
        onError={() => setFailed((x) => ({ ...x, [item.line]: "картинка не открылась" }))}
      />
    );
  }

  return (
    <div className="media-viewer" role="dialog" aria-modal="true" aria-label={"Просмотр: " + name} ref={box} tabIndex={-1}>
      <header className="viewer-head">
        <div className="viewer-title">
          <strong>{item.from}</strong>
          <span>{when}</span>
          <span className="viewer-meta">
            {name + " · " + sizeText(item.size ?? 0)}
            {pixels && pixels.width > 0 ? ` · ${pixels.width}×${pixels.height}` : ""}
            {video && item.duration ? " · " + durationText(item.duration) : ""}
          </span>
        </div>
        {!video && cached && f && (
          <div className="viewer-zoom-tools" role="group" aria-label="Масштаб">
            <IconButton icon="zoom-out" label="Уменьшить" shortcut="−" onClick={() => zoom.current?.zoomBy(0.8)} />
            <button type="button" className="btn sm ghost" title="Показать целиком (0)" aria-label="Показать целиком" onClick={() => zoom.current?.fit()}>
              {Math.round(info.zoom * 100) + "%"}
            </button>
            <IconButton icon="zoom-in" label="Увеличить" shortcut="+" onClick={() => zoom.current?.zoomBy(1.25)} />
            {widthFitOffered(f) && (
              <button type="button" className="btn sm ghost" title="По ширине (W)" onClick={() => zoom.current?.widthFit()}>По ширине</button>
            )}
            <button type="button" className="btn sm ghost" title="Настоящий размер (1)" aria-label="Настоящий размер" disabled={f.fit >= 1} onClick={() => zoom.current?.natural()}>
              1:1
            </button>
          </div>
        )}
        {has("App", "Download") && <IconButton icon="download" label="Сохранить в Загрузки" shortcut="Ctrl+S" onClick={save} />}
        {has("App", "ShowInFolder") && (
          <IconButton icon="folder" label="Показать в папке" disabled={!savedPath} onClick={() => call("App", "ShowInFolder", savedPath).catch((e) => notify({ text: errorText(e), kind: "warning" }))} />
        )}
        <IconButton icon="close" label="Закрыть" shortcut="Esc" onClick={onClose} />
      </header>
      <div className="viewer-stage">
        {stage}
        {items.length > 1 && (
          <>
            <button type="button" className="viewer-nav prev" aria-label="Предыдущее" title="Предыдущее (←)" disabled={index === 0} onClick={() => go(index - 1)}>
              <Icon name="back" size={22} />
            </button>
            <button type="button" className="viewer-nav next" aria-label="Следующее" title="Следующее (→)" disabled={index === items.length - 1} onClick={() => go(index + 1)}>
              <Icon name="chevron" size={22} />
            </button>
          </>
        )}
      </div>
      <footer className="viewer-foot">
        {caption && <p className="viewer-caption">{caption}</p>}
        <span className="viewer-pos">{index + 1 + " из " + items.length}</span>
        {!video && cached && (
          <span className="viewer-hint">
            {info.overflow ? "Колесо и перетаскивание — прокрутка, Ctrl+колесо — масштаб" : "Колесо — масштаб, двойной щелчок — увеличить"}
          </span>
        )}
      </footer>
      <div className="sr-only" aria-live="polite">
        {`${what} ${index + 1} из ${items.length}: ${name}, от ${item.from}, ${when}`}
      </div>
    </div>
  );
}
