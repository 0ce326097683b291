// A scrolling list that renders only the rows near the viewport: row heights are measured when a
// row appears and again when it changes size, the scroll position is held on an anchor row (so
// prepended pages do not move the view), and the list can stick to its bottom or bring a row to
// the top or centre.
import { useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type Ref } from "react";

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
  /** Whether the rows on screen were drawn for these items (false while their render is still to come). */
  shows(items: readonly unknown[]): boolean;
  info(): ScrollInfo;
}

interface Props<T> {
  items: T[];
  keyOf: (item: T, index: number) => string;
  estimate: (item: T, index: number) => number;
  render: (item: T, index: number) => ReactNode;
  onScroll?: (info: ScrollInfo) => void;
  /** After every commit of the rows, once they are measured and the view is held on its anchor. */
  onDrawn?: () => void;
  handle?: Ref<VirtualHandle>;
  overscan?: number;
  className?: string;
  label?: string;
  header?: ReactNode;
}

type Anchor = { kind: "bottom" } | { kind: "row"; key: string; delta: number };

/**
 * Offsets of the rows: sizes per position (measured when known, else estimated) and their prefix
 * sums. Built once per list of items; a measured row only updates the sums after it, so a long
 * history does not redo its keys and estimates on every new measurement.
 */
interface Model {
  keys: string[];
  sizes: Float64Array;
  tops: Float64Array;
  /** Position of a key, built on first use: opening at the bottom never needs it. */
  at(key: string): number | undefined;
}

function modelOf(keys: string[], sizes: Float64Array, tops: Float64Array): Model {
  let index: Map<string, number> | null = null;
  return {
    keys,
    sizes,
    tops,
    at(key) {
      if (!index) {
        index = new Map();
        for (let i = 0; i < keys.length; i++) index.set(keys[i], i);
      }
      return index.get(key);
    },
  };
}

// Rows drawn beyond the viewport for the first screen of a list; the full overscan follows once
// that screen is painted and the page is idle.
const FIRST_OVERSCAN = 120;

/** The row that holds offset y, clamped to the rows that exist (-1 for none). */
function rowAt(tops: Float64Array, y: number): number {
  const n = tops.length - 1;
  if (n <= 0) return -1;
  let lo = 0;
  let hi = n - 1;
  let ans = n - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] > y) {
      ans = mid;
      hi = mid - 1;
    } else lo = mid + 1;
  }
  return ans;
}

export function VirtualList<T>({ items, keyOf, estimate, render, onScroll, onDrawn, handle, overscan = 600, className, label, header }: Props<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const headerEl = useRef<HTMLDivElement>(null);
  const topSpacer = useRef<HTMLDivElement>(null);
  const bottomSpacer = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const anchor = useRef<Anchor>({ kind: "bottom" });
  // The scroll offset the anchor was last taken at or put back to.
  const seenTop = useRef(0);
  const rowEls = useRef(new Map<string, HTMLElement>());
  // Rows mounted since the last commit, measured once before they are painted.
  const fresh = useRef(new Map<string, HTMLElement>());
  const [, setTick] = useState(0);
  const headerH = useRef(0);
  const viewH = useRef(800);
  // The list offset the drawn rows were chosen for; scrolling redraws only when the viewport
  // comes within half the overscan of the drawn rows' edge.
  const pos = useRef(0);
  const drawn = useRef({ start: 0, end: 0 });
  const restoredFor = useRef<Model | null>(null);
  // The items of the last commit: a render that was started but not committed draws nothing.
  const shown = useRef<readonly T[] | null>(null);
  const forced = useRef(false);
  const [wide, setWide] = useState(false);
  const widening = useRef(false);
  const over = wide ? overscan : FIRST_OVERSCAN;

  const model = useMemo<Model>(() => {
    const n = items.length;
    const keys: string[] = new Array(n);
    const sizes = new Float64Array(n);
    const tops = new Float64Array(n + 1);
    const known = heights.current;
    let acc = 0;
    for (let i = 0; i < n; i++) {
      const k = keyOf(items[i], i);
      keys[i] = k;
      const h = known.get(k) ?? estimate(items[i], i);
      sizes[i] = h;
      tops[i] = acc;
      acc += h;
    }
    tops[n] = acc;
    return modelOf(keys, sizes, tops);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [items]);
  const modelRef = useRef(model);
  modelRef.current = model;

  /** Position of a key, looked for among the drawn rows first. */
  const placeOf = (key: string): number | undefined => {
    const m = modelRef.current;
    const { start, end } = drawn.current;
    for (let i = start; i < end && i < m.keys.length; i++) if (m.keys[i] === key) return i;
    return m.at(key);
  };
  /** Records a row's height; returns the first position whose offset moved, or -1. */
  const setSize = (key: string, h: number, from: number): number => {
    heights.current.set(key, h);
    const m = modelRef.current;
    const i = placeOf(key);
    if (i === undefined || m.sizes[i] === h) return from;
    m.sizes[i] = h;
    return from < 0 ? i : Math.min(from, i);
  };
  const resum = (from: number) => {
    const { sizes, tops } = modelRef.current;
    for (let i = from; i < sizes.length; i++) tops[i + 1] = tops[i] + sizes[i];
  };

  const applySpacers = () => {
    const { tops } = modelRef.current;
    const n = tops.length - 1;
    const { start, end } = drawn.current;
    const above = n ? tops[Math.min(start, n)] : 0;
    const below = n ? Math.max(0, tops[n] - tops[Math.min(end, n)]) : 0;
    if (topSpacer.current) topSpacer.current.style.height = above + "px";
    if (bottomSpacer.current) bottomSpacer.current.style.height = below + "px";
  };

  const remember = () => {
    const el = scroller.current;
    if (!el) return;
    seenTop.current = el.scrollTop;
    const gap = el.scrollHeight - el.clientHeight - el.scrollTop;
    if (gap <= 1) {
      anchor.current = { kind: "bottom" };
      return;
    }
    const y = el.scrollTop - headerH.current;
    const { tops, keys } = modelRef.current;
    const i = rowAt(tops, y);
    if (i >= 0) anchor.current = { kind: "row", key: keys[i], delta: tops[i] - y };
  };

  /** Puts the anchor back in place; a command's anchor wins over a scroll not yet heard of. */
  const restore = (commanded: boolean) => {
    const el = scroller.current;
    if (!el) return;
    // The scroll event comes with the next frame: a measurement before it must not undo the
    // user's scroll by holding the view where it was.
    if (!commanded && Math.abs(el.scrollTop - seenTop.current) >= 1) remember();
    const a = anchor.current;
    let want: number;
    if (a.kind === "bottom") want = el.scrollHeight - el.clientHeight;
    else {
      const i = placeOf(a.key);
      if (i === undefined) return;
      want = modelRef.current.tops[i] + headerH.current - a.delta;
    }
    want = Math.max(0, Math.min(want, el.scrollHeight - el.clientHeight));
    if (Math.abs(el.scrollTop - want) >= 1) el.scrollTop = want;
    seenTop.current = el.scrollTop;
  };

  /** Whether the drawn rows still reach half the overscan past the viewport on both sides. */
  const covers = (y: number) => {
    const { tops } = modelRef.current;
    const n = tops.length - 1;
    if (n === 0) return true;
    const { start, end } = drawn.current;
    const margin = over / 2;
    return tops[Math.min(start, n)] <= Math.max(0, y - margin) && tops[Math.min(end, n)] >= Math.min(tops[n], y + viewH.current + margin);
  };

  /** After offsets or the scroll position changed outside a render: redraw when rows are missing. */
  const follow = () => {
    const el = scroller.current;
    if (!el) return;
    const y = el.scrollTop - headerH.current;
    if (!covers(y)) {
      pos.current = y;
      setTick((t) => t + 1);
    }
  };

  // The rows to draw. A new list or a command places the view from its anchor in this same
  // commit, so the rows are chosen around where the view is about to be, not where it was.
  const { tops, keys } = model;
  const n = items.length;
  if (restoredFor.current !== model || forced.current) {
    const a = anchor.current;
    if (a.kind === "bottom") pos.current = tops[n] - viewH.current;
    else {
      const i = model.at(a.key);
      if (i !== undefined) pos.current = tops[i] - a.delta;
    }
  }
  const y0 = Math.max(0, pos.current);
  const start = n ? Math.max(0, rowAt(tops, y0 - over)) : 0;
  const end = n ? Math.min(n, rowAt(tops, y0 + viewH.current + over) + 1) : 0;
  drawn.current = { start, end };

  // Measure the rows just drawn (their first layout is due before paint anyway), then hold the view
  // on its anchor when offsets moved, the list changed or a command asked for it.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const hh = headerEl.current ? headerEl.current.offsetHeight : 0;
    let moved = hh !== headerH.current;
    headerH.current = hh;
    let from = -1;
    for (const [k, row] of fresh.current) {
      const h = row.offsetHeight;
      if (h > 0) from = setSize(k, h, from);
    }
    fresh.current.clear();
    if (from >= 0) {
      resum(from);
      moved = true;
    }
    const resized = el.clientHeight !== viewH.current;
    viewH.current = el.clientHeight;
    applySpacers();
    if (moved || resized || restoredFor.current !== modelRef.current || forced.current) {
      restoredFor.current = modelRef.current;
      const commanded = forced.current;
      forced.current = false;
      restore(commanded);
    }
    follow();
    shown.current = items;
    onDrawn?.();
    if (n > 0 && !widening.current) {
      widening.current = true;
      const widen = () => setWide(true);
      if (typeof requestIdleCallback === "function") requestIdleCallback(widen, { timeout: 300 });
      else setTimeout(widen, 50);
    }
  });

  // Rows that change size later (pictures, fonts, a reaction, an edit) and the viewport itself are
  // measured again before the next paint.
  const observer = useRef<ResizeObserver | null>(null);
  if (!observer.current && typeof ResizeObserver !== "undefined") {
    observer.current = new ResizeObserver((entries) => {
      const el = scroller.current;
      if (!el) return;
      let from = -1;
      let resized = false;
      for (const e of entries) {
        const target = e.target as HTMLElement;
        if (target === el) {
          if (el.clientHeight !== viewH.current) {
            viewH.current = el.clientHeight;
            resized = true;
          }
          continue;
        }
        const k = target.dataset.vlKey;
        if (!k || rowEls.current.get(k) !== target) continue;
        const h = target.offsetHeight;
        if (h > 0 && heights.current.get(k) !== h) from = setSize(k, h, from);
      }
      if (from < 0 && !resized) return;
      if (from >= 0) resum(from);
      applySpacers();
      restore(false);
      follow();
    });
  }
  useEffect(() => {
    const el = scroller.current;
    const ro = observer.current;
    if (el && ro) ro.observe(el);
    for (const node of rowEls.current.values()) ro?.observe(node);
    return () => ro?.disconnect();
  }, []);

  const refs = useRef(new Map<string, (node: HTMLElement | null) => void>());
  const attach = (key: string) => (node: HTMLElement | null) => {
    const old = rowEls.current.get(key);
    if (old && old !== node) {
      observer.current?.unobserve(old);
      rowEls.current.delete(key);
      fresh.current.delete(key);
    }
    if (node) {
      if (old !== node) {
        rowEls.current.set(key, node);
        fresh.current.set(key, node);
        observer.current?.observe(node);
      }
    } else refs.current.delete(key);
  };
  const rowRef = (key: string) => {
    let fn = refs.current.get(key);
    if (!fn) {
      fn = attach(key);
      refs.current.set(key, fn);
    }
    return fn;
  };

  useImperativeHandle(handle, () => ({
    element: () => scroller.current,
    toBottom() {
      anchor.current = { kind: "bottom" };
      forced.current = true;
      restore(true);
      setTick((t) => t + 1);
    },
    hold() {
      const el = scroller.current;
      if (!el || anchor.current.kind !== "bottom") return;
      const y = el.scrollTop - headerH.current;
      const { tops, keys } = modelRef.current;
      const i = rowAt(tops, y);
      if (i >= 0) anchor.current = { kind: "row", key: keys[i], delta: tops[i] - y };
      seenTop.current = el.scrollTop;
    },
    toKey(key, align) {
      // A row of a render still to come is placed when that render lands.
      const el = scroller.current;
      const h = heights.current.get(key) ?? 60;
      const delta = align === "top" || !el ? 0 : Math.max(0, (el.clientHeight - h) / 2);
      anchor.current = { kind: "row", key, delta };
      forced.current = true;
      restore(true);
      setTick((t) => t + 1);
      return modelRef.current.at(key) !== undefined;
    },
    shows: (list) => shown.current === list,
    lastIndexAbove(y) {
      const el = scroller.current;
      if (!el) return -1;
      const yy = el.scrollTop - headerH.current + y;
      const t = modelRef.current.tops;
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

  // The spacers' heights are set after measuring, before paint, so they always match the offsets.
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
        follow();
        onScroll?.({ top: el.scrollTop, height: el.clientHeight, scrollHeight: el.scrollHeight });
      }}
    >
      {header && <div ref={headerEl} data-vl-header="">{header}</div>}
      <div ref={topSpacer} aria-hidden="true" />
      {rows}
      <div ref={bottomSpacer} aria-hidden="true" />
    </div>
  );
}
