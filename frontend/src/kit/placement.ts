// Where popups go: beside a rectangle within the viewport (tooltips, context menus, colour lists),
// and the dropdown menu's own rule of point, anchor or corner.

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

export interface PlaceOptions {
  side?: "below" | "above";
  align?: "start" | "center" | "end";
  gap?: number;
  margin?: number;
}

export interface Size {
  width: number;
  height: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, hi));

/** The general placement rule beside a rectangle. */
export function placeBeside(rect: Rect, size: Size, viewport: Size, opts: PlaceOptions = {}): { left: number; top: number } {
  const side = opts.side ?? "below";
  const align = opts.align ?? "start";
  const gap = opts.gap ?? 4;
  const margin = opts.margin ?? 4;
  const aboveTop = rect.top - gap - size.height;
  const belowTop = rect.bottom + gap;
  const aboveFits = aboveTop >= margin;
  const belowFits = belowTop + size.height <= viewport.height - margin;
  let top: number;
  if (side === "above") top = aboveFits || !belowFits ? aboveTop : belowTop;
  else top = belowFits || !aboveFits ? belowTop : aboveTop;
  top = clamp(top, margin, viewport.height - size.height - margin);
  let left: number;
  if (align === "end") left = rect.right - size.width;
  else if (align === "center") left = rect.left + (rect.width - size.width) / 2;
  else left = rect.left;
  left = clamp(left, margin, viewport.width - size.width - margin);
  return { left: Math.round(left), top: Math.round(top) };
}

/** The dropdown menu's placement: at a point, else under (or above) its anchor, else the corner. */
export function placeMenu(
  size: Size,
  viewport: Size,
  at?: { x: number; y: number },
  anchor?: Rect,
  alignRight = false,
): { left: number; top: number } {
  const m = 8;
  let left: number;
  let top: number;
  if (at) {
    left = at.x;
    top = at.y;
  } else if (anchor) {
    left = alignRight ? anchor.right - size.width : anchor.left;
    top = anchor.bottom + 4;
    if (top + size.height > viewport.height - m) top = Math.max(m, anchor.top - 4 - size.height);
  } else {
    left = m;
    top = m;
  }
  left = clamp(left, m, viewport.width - size.width - m);
  top = clamp(top, m, viewport.height - size.height - m);
  return { left: Math.round(left), top: Math.round(top) };
}
