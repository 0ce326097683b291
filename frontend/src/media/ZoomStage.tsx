// The viewer's picture: fitted to the window or zoomed freely, zooming around the pointer (or the
// middle), scrolled by the wheel and panned by dragging once it is larger than the window.
import { useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type Ref } from "react";
import { clampZoom, doubleClickZoom, fits, isFit, keepPoint, wheelFactor, type Fits } from "./zoom";

export interface ZoomHandle {
  zoomBy(factor: number): void;
  fit(): void;
  natural(): void;
  widthFit(): void;
  scrollBy(dx: number, dy: number): void;
  wider(): boolean;
  overflows(): boolean;
  pageHeight(): number;
}

export interface ZoomInfo {
  zoom: number;
  fits: Fits | null;
  natural: { width: number; height: number } | null;
  overflow: boolean;
}

interface Props {
  src: string;
  alt: string;
  handle: Ref<ZoomHandle>;
  onInfo: (i: ZoomInfo) => void;
  onError: () => void;
}

interface Size {
  width: number;
  height: number;
}

export function ZoomStage({ src, alt, handle, onInfo, onError }: Props) {
  const stage = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<Size>({ width: 0, height: 0 });
  const [pic, setPic] = useState<Size | null>(null);
  const [free, setFree] = useState<number | null>(null);
  const pending = useRef<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    const el = stage.current;
    if (!el) return;
    const measure = () => setView({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const f = pic && view.width > 0 && view.height > 0 ? fits(pic.width, pic.height, view.width, view.height) : null;
  // In fit mode the zoom follows the window.
  const zoom = f ? (free ?? f.fit) : 1;
  const shown = pic ? { width: pic.width * zoom, height: pic.height * zoom } : { width: 0, height: 0 };
  const pad = (z: number) => (pic ? { x: Math.max(0, (view.width - pic.width * z) / 2), y: Math.max(0, (view.height - pic.height * z) / 2) } : { x: 0, y: 0 });
  const overflowX = shown.width > view.width + 0.5;
  const overflow = overflowX || shown.height > view.height + 0.5;

  const infoRef = useRef(onInfo);
  infoRef.current = onInfo;
  useEffect(() => {
    infoRef.current({ zoom, fits: f, natural: pic, overflow });
  }, [zoom, f?.fit, f?.width, pic, overflow]); // eslint-disable-line react-hooks/exhaustive-deps

  useLayoutEffect(() => {
    const el = stage.current;
    if (el && pending.current) {
      el.scrollLeft = pending.current.left;
      el.scrollTop = pending.current.top;
      pending.current = null;
    }
  });

  const zoomTo = (z: number, point?: { x: number; y: number }, top?: boolean) => {
    const el = stage.current;
    if (!f || !el) return;
    const z1 = clampZoom(z, f);
    const at = point ?? { x: view.width / 2, y: view.height / 2 };
    const next = keepPoint({ left: el.scrollLeft, top: el.scrollTop }, at, zoom, z1, pad(zoom), pad(z1));
    pending.current = top ? { left: next.left, top: 0 } : next;
    setFree(isFit(z1, f) ? null : z1);
  };

  const pointIn = (e: { clientX: number; clientY: number }) => {
    const r = stage.current!.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };

  // The wheel needs a listener that may cancel scrolling.
  const wheelRef = useRef<(e: WheelEvent) => void>(() => {});
  wheelRef.current = (e: WheelEvent) => {
    if (!f) return;
    if (!(e.ctrlKey || e.metaKey) && overflow) return;
    e.preventDefault();
    zoomTo(zoom * wheelFactor(e.deltaY, e.deltaMode === 1), pointIn(e));
  };
  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    const h = (e: WheelEvent) => wheelRef.current(e);
    el.addEventListener("wheel", h, { passive: false });
    return () => el.removeEventListener("wheel", h);
  }, []);

  useImperativeHandle(handle, () => ({
    zoomBy: (factor) => zoomTo(zoom * factor),
    fit: () => f && zoomTo(f.fit),
    natural: () => zoomTo(1),
    widthFit: () => f && zoomTo(f.width, { x: view.width / 2, y: 0 }, true),
    scrollBy: (dx, dy) => stage.current?.scrollBy({ left: dx, top: dy }),
    wider: () => overflowX,
    overflows: () => overflow,
    pageHeight: () => view.height,
  }));

  const drag = useRef<{ x: number; y: number; left: number; top: number } | null>(null);

  return (
    <div
      ref={stage}
      className={`viewer-zoom${overflow ? " overflowing" : ""}`}
      onDoubleClick={(e) => {
        if (!f) return;
        if (free !== null) zoomTo(f.fit, pointIn(e));
        else zoomTo(doubleClickZoom(f), pointIn(e));
      }}
      onPointerDown={(e) => {
        if (e.button !== 0 || e.pointerType === "touch" || !overflow) return;
        const el = stage.current!;
        drag.current = { x: e.clientX, y: e.clientY, left: el.scrollLeft, top: el.scrollTop };
        el.setPointerCapture(e.pointerId);
        e.preventDefault();
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d) return;
        const el = stage.current!;
        el.scrollLeft = d.left - (e.clientX - d.x);
        el.scrollTop = d.top - (e.clientY - d.y);
      }}
      onPointerUp={() => void (drag.current = null)}
      onPointerCancel={() => void (drag.current = null)}
    >
      <div className="viewer-canvas" style={{ width: Math.max(view.width, shown.width), height: Math.max(view.height, shown.height) }}>
        <img
          src={src}
          alt={alt}
          draggable={false}
          style={pic ? { left: pad(zoom).x, top: pad(zoom).y, width: shown.width, height: shown.height } : { visibility: "hidden" }}
          onLoad={(e) => setPic({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
          onError={onError}
        />
      </div>
    </div>
  );
}

