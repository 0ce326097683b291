// A scrolling list that renders only the rows near the viewport: row heights are measured and
// remembered, the scroll position is held on an anchor row (so prepended pages do not move the
// view), and the list can stick to its bottom or bring a row to the top or centre.
import { useCallback, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type Ref } from "react";

export interface ScrollInfo {
  top: number;
  height: number;
  scrollHeight: number;
}

export interface VirtualHandle {
  element(): HTMLDivElement | null;
  toBottom(): void;
  /** Holds the view on the row at the top, even when it sits at the bottom now. */
  hold(): void;
  toKey(key: string, align: "top" | "center"): boolean;
  /** The last row whose top edge is above the given distance from the viewport's top. */
  lastIndexAbove(y: number): number;
  info(): ScrollInfo;
}

interface Props<T> {
  items: T[];
  keyOf: (item: T, index: number) => string;
  estimate: (item: T, index: number) => number;
  render: (item: T, index: number) => ReactNode;
  onScroll?: (info: ScrollInfo) => void;
  handle?: Ref<VirtualHandle>;
  overscan?: number;
  className?: string;
  label?: string;
  header?: ReactNode;
}

type Anchor = { kind: "bottom" } | { kind: "row"; key: string; delta: number };

export function VirtualList<T>({ items, keyOf, estimate, render, onScroll, handle, overscan = 800, className, label, header }: Props<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const anchor = useRef<Anchor>({ kind: "bottom" });
  const rowEls = useRef(new Map<string, HTMLElement>());
  const [, setTick] = useState(0);
  const [viewTop, setViewTop] = useState(0);
  const [viewH, setViewH] = useState(800);
  const headerH = useRef(0);
  const restoredFor = useRef<unknown>(null);
  const forced = useRef(false);

  // Offsets from the remembered heights (estimates for rows never drawn), rebuilt only when the
  // items or a height changed, not on every scroll.
  const [version, setVersion] = useState(0);
  const layout = useMemo(() => {
    const keys: string[] = new Array(items.length);
    const tops: number[] = new Array(items.length + 1);
    const index = new Map<string, number>();
    let acc = 0;
    for (let i = 0; i < items.length; i++) {
      const k = keyOf(items[i], i);
      keys[i] = k;
      index.set(k, i);
      tops[i] = acc;
      acc += heights.current.get(k) ?? estimate(items[i], i);
    }
    tops[items.length] = acc;
    return { keys, tops, index };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [items, version]);
  const { keys, tops } = layout;
  const total = tops[items.length];
  const indexOf = useRef(layout.index);
  indexOf.current = layout.index;
  const topsRef = useRef(tops);
  topsRef.current = tops;

  const firstAt = (y: number) => {
    let lo = 0;
    let hi = items.length - 1;
    let ans = 0;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (tops[mid + 1] > y) {
        ans = mid;
        hi = mid - 1;
      } else lo = mid + 1;
    }
    return ans;
  };

  const start = items.length ? Math.max(0, firstAt(Math.max(0, viewTop - headerH.current - overscan))) : 0;
  let end = start;
  while (end < items.length && tops[end] < viewTop - headerH.current + viewH + overscan) end++;

  const remember = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const gap = el.scrollHeight - el.clientHeight - el.scrollTop;
    if (gap <= 1) {
      anchor.current = { kind: "bottom" };
      return;
    }
    const y = el.scrollTop - headerH.current;
    const t = topsRef.current;
    const n = t.length - 1;
    if (n <= 0) return;
    let lo = 0;
    let hi = n - 1;
    let i = 0;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (t[mid + 1] > y) {
        i = mid;
        hi = mid - 1;
      } else lo = mid + 1;
    }
    const key = keysRef.current[i];
    if (key !== undefined) anchor.current = { kind: "row", key, delta: t[i] - y };
  }, []);
  const keysRef = useRef(keys);
  keysRef.current = keys;

  const restore = () => {
    const el = scroller.current;
    if (!el) return;
    const a = anchor.current;
    let want: number;
    if (a.kind === "bottom") want = el.scrollHeight - el.clientHeight;
    else {
      const i = indexOf.current.get(a.key);
      if (i === undefined) return;
      want = topsRef.current[i] + headerH.current - a.delta;
    }
    want = Math.max(0, Math.min(want, el.scrollHeight - el.clientHeight));
    if (Math.abs(el.scrollTop - want) >= 1) el.scrollTop = want;
    if (el.scrollTop !== viewTop) setViewTop(el.scrollTop);
  };

  // Measure what was drawn; a changed height re-renders before paint, held on the anchor.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const head = el.querySelector<HTMLElement>("[data-vl-header]");
    const hh = head ? head.offsetHeight : 0;
    let changed = hh !== headerH.current;
    headerH.current = hh;
    for (const [k, row] of rowEls.current) {
      const h = row.offsetHeight;
      if (heights.current.get(k) !== h) {
        heights.current.set(k, h);
        changed = true;
      }
    }
    const resized = el.clientHeight !== viewH;
    if (resized) setViewH(el.clientHeight);
    if (changed) setVersion((v) => v + 1);
    else if (restoredFor.current !== layout || forced.current || resized) {
      // Only a new layout (or a command) moves the view: a plain scroll must stay where the user put it.
      restoredFor.current = layout;
      forced.current = false;
      restore();
    }
  });

  // Rows that change size later (pictures, fonts, a reaction) are measured again.
  const observer = useRef<ResizeObserver | null>(null);
  if (!observer.current && typeof ResizeObserver !== "undefined") {
    observer.current = new ResizeObserver((entries) => {
      let changed = false;
      for (const e of entries) {
        const k = (e.target as HTMLElement).dataset.vlKey;
        if (!k) continue;
        const h = (e.target as HTMLElement).offsetHeight;
        if (h > 0 && heights.current.get(k) !== h) {
          heights.current.set(k, h);
          changed = true;
        }
      }
      if (changed) setVersion((v) => v + 1);
    });
  }

  const refs = useRef(new Map<string, (node: HTMLElement | null) => void>());
  const rowRef = (key: string) => {
    let fn = refs.current.get(key);
    if (!fn) {
      fn = attach(key);
      refs.current.set(key, fn);
    }
    return fn;
  };
  const attach = (key: string) => (node: HTMLElement | null) => {
    const old = rowEls.current.get(key);
    if (old && old !== node) {
      observer.current?.unobserve(old);
      rowEls.current.delete(key);
    }
    if (node) {
      rowEls.current.set(key, node);
      observer.current?.observe(node);
    } else refs.current.delete(key);
  };

  useImperativeHandle(handle, () => ({
    element: () => scroller.current,
    toBottom() {
      anchor.current = { kind: "bottom" };
      forced.current = true;
      restore();
      setTick((t) => t + 1);
    },
    hold() {
      const el = scroller.current;
      if (!el || anchor.current.kind !== "bottom") return;
      const y = el.scrollTop - headerH.current;
      const t = topsRef.current;
      for (let i = 0; i < t.length - 1; i++) {
        if (t[i + 1] > y) {
          anchor.current = { kind: "row", key: keysRef.current[i], delta: t[i] - y };
          return;
        }
      }
    },
    toKey(key, align) {
      // A row of a render still to come is placed when that render lands.
      const el = scroller.current;
      const h = heights.current.get(key) ?? 60;
      const delta = align === "top" || !el ? 0 : Math.max(0, (el.clientHeight - h) / 2);
      anchor.current = { kind: "row", key, delta };
      forced.current = true;
      restore();
      setTick((t) => t + 1);
      return indexOf.current.has(key);
    },
    lastIndexAbove(y) {
      const el = scroller.current;
      if (!el) return -1;
      const yy = el.scrollTop - headerH.current + y;
      const t = topsRef.current;
      let ans = -1;
      let lo = 0;
      let hi = t.length - 2;
      while (lo <= hi) {
        const mid = (lo + hi) >> 1;
        if (t[mid] < yy) {
          ans = mid;
          lo = mid + 1;
        } else hi = mid - 1;
      }
      return ans;
    },
    info: () => {
      const el = scroller.current;
      return el ? { top: el.scrollTop, height: el.clientHeight, scrollHeight: el.scrollHeight } : { top: 0, height: 0, scrollHeight: 0 };
    },
  }));

  const rows: ReactNode[] = [];
  for (let i = start; i < end; i++) {
    rows.push(
      <div key={keys[i]} ref={rowRef(keys[i])} data-vl-key={keys[i]} className="vl-row">
        {render(items[i], i)}
      </div>,
    );
  }

  return (
    <div
      ref={scroller}
      className={className}
      role="log"
      aria-label={label}
      tabIndex={-1}
      style={{ overflowY: "auto", overflowAnchor: "none" }}
      onScroll={() => {
        const el = scroller.current;
        if (!el) return;
        remember();
        if (el.scrollTop !== viewTop) setViewTop(el.scrollTop);
        onScroll?.({ top: el.scrollTop, height: el.clientHeight, scrollHeight: el.scrollHeight });
      }}
    >
      {header && <div data-vl-header="">{header}</div>}
      <div style={{ height: items.length ? tops[start] : 0 }} aria-hidden="true" />
      {rows}
      <div style={{ height: Math.max(0, total - tops[end]) }} aria-hidden="true" />
    </div>
  );
}
