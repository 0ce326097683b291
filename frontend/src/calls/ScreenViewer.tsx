// A peer's shared screen: zoom between 1 and 6 around the pointer or the centre, panning while
// zoomed (the picture always covers the box), and a full-screen toggle.
import { useEffect, useRef, useState } from "react";
import { Icon } from "../kit/controls";
import { StreamVideo } from "./StreamVideo";

export const MIN_SCALE = 1;
export const MAX_SCALE = 6;

export interface View {
  scale: number;
  x: number;
  y: number;
}

const clampScale = (s: number) => Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));

/** Keeps the scaled picture over the whole box: the offset lies between (1 − scale)·size and 0. */
export function clampView(v: View, w: number, h: number): View {
  const scale = clampScale(v.scale);
  const minX = (1 - scale) * w;
  const minY = (1 - scale) * h;
  return { scale, x: Math.min(0, Math.max(minX, v.x)), y: Math.min(0, Math.max(minY, v.y)) };
}

/** Zooms by a factor with the point (px, py) of the box staying where it is. */
export function zoomAt(v: View, factor: number, px: number, py: number, w: number, h: number): View {
  const scale = clampScale(v.scale * factor);
  const k = scale / v.scale;
  return clampView({ scale, x: px - (px - v.x) * k, y: py - (py - v.y) * k }, w, h);
}

const WHOLE: View = { scale: 1, x: 0, y: 0 };

export function ScreenViewer({
  stream,
  rev,
  user,
  mic,
  fullscreen,
  onFullscreen,
}: {
  stream: MediaStream | null;
  rev: number;
  user: string;
  mic: boolean;
  fullscreen: boolean;
  onFullscreen: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<View>(WHOLE);
  const drag = useRef<{ x: number; y: number; v: View } | null>(null);
  useEffect(() => setView(WHOLE), [stream]);

  const size = () => {
    const r = box.current?.getBoundingClientRect();
    return { w: r?.width ?? 1, h: r?.height ?? 1, left: r?.left ?? 0, top: r?.top ?? 0 };
  };
  const zoomCentre = (f: number) => {
    const { w, h } = size();
    setView((v) => zoomAt(v, f, w / 2, h / 2, w, h));
  };

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      const { w, h, left, top } = size();
      setView((v) => zoomAt(v, Math.exp(-e.deltaY / 300), e.clientX - left, e.clientY - top, w, h));
    };
    el.addEventListener("wheel", wheel, { passive: false });
    return () => el.removeEventListener("wheel", wheel);
  }, []);

  const pct = Math.round(view.scale * 100);
  return (
    <div className="call-screen">
      <div
        ref={box}
        className={`call-screen-box${view.scale > 1 ? " zoomed" : ""}`}
        tabIndex={0}
        aria-label="Экран собеседника"
        data-scale={view.scale.toFixed(3)}
        data-x={view.x.toFixed(1)}
        data-y={view.y.toFixed(1)}
        onKeyDown={(e) => {
          if (e.key === "+" || e.key === "=") zoomCentre(1.25);
          else if (e.key === "-") zoomCentre(0.8);
          else if (e.key === "0") setView(WHOLE);
          else return;
          e.preventDefault();
        }}
        onDoubleClick={(e) => {
          const { w, h, left, top } = size();
          setView((v) => (v.scale > 1 ? WHOLE : zoomAt(WHOLE, 2, e.clientX - left, e.clientY - top, w, h)));
        }}
        onPointerDown={(e) => {
          if (view.scale <= 1) return;
          drag.current = { x: e.clientX, y: e.clientY, v: view };
          (e.target as Element).setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d) return;
          const { w, h } = size();
          setView(clampView({ ...d.v, x: d.v.x + e.clientX - d.x, y: d.v.y + e.clientY - d.y }, w, h));
        }}
        onPointerUp={() => (drag.current = null)}
        onPointerCancel={() => (drag.current = null)}
      >
        <div className="call-screen-pic" style={{ transform: `translate(${view.x}px, ${view.y}px) scale(${view.scale})` }}>
          <StreamVideo stream={stream} rev={rev} label="Показ экрана" />
        </div>
      </div>
      <div className="call-screen-bar">
        <span className="call-screen-who">
          {`${user} показывает экран`}
          {!mic && <MicOff />}
        </span>
        <button type="button" className="btn sm ghost" aria-label="Уменьшить" disabled={view.scale <= MIN_SCALE} onClick={() => zoomCentre(0.8)}>
          −
        </button>
        <button type="button" className="btn sm ghost" title="Показать целиком" onClick={() => setView(WHOLE)}>
          {`${pct}%`}
        </button>
        <button type="button" className="btn sm ghost" aria-label="Увеличить" disabled={view.scale >= MAX_SCALE} onClick={() => zoomCentre(1.25)}>
          +
        </button>
        <button type="button" className="btn sm secondary" onClick={onFullscreen}>
          {fullscreen ? "Выйти из полноэкранного режима" : "Во весь экран"}
        </button>
      </div>
    </div>
  );
}

export function MicOff() {
  return (
    <span className="call-micoff" title="микрофон выключен">
      <Icon name="mic" size={14} label="микрофон выключен" />
    </span>
  );
}
