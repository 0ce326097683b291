// The viewer's zoom of a picture: the fitting factors, the bounds a zoom stays in, the wheel's
// step, the double click's choice, and the scroll offsets that keep a point in place.

export interface Fits {
  /** The whole picture in the viewport, never enlarged. */
  fit: number;
  /** The picture's width across the viewport, at most 8 times. */
  width: number;
  min: number;
  max: number;
}

export function fits(picW: number, picH: number, viewW: number, viewH: number): Fits {
  const fit = Math.min(1, viewW / picW, viewH / picH);
  const width = Math.min(8, viewW / picW);
  return { fit, width, min: Math.min(fit, 1), max: Math.max(8, fit) };
}

export function clampZoom(z: number, f: Fits): number {
  return Math.round(Math.min(f.max, Math.max(f.min, z)) * 1000) / 1000;
}

/** Whether a zoom counts as fitting the whole picture. */
export function isFit(z: number, f: Fits): boolean {
  return Math.abs(z - f.fit) <= 0.001;
}

/** The factor of one wheel turn: line-based deltas count 33 each, clamped to ±300. */
export function wheelFactor(deltaY: number, lineMode: boolean): number {
  const d = Math.max(-300, Math.min(300, lineMode ? deltaY * 33 : deltaY));
  return Math.exp(-d * 0.0022);
}

/** The zoom a double click goes to from a zoom that fits (free mode returns to fit instead). */
export function doubleClickZoom(f: Fits): number {
  if (f.width > f.fit * 1.5) return f.width;
  return f.fit < 0.8 ? 1 : f.fit * 2;
}

/** Whether "По ширине" is offered: fitting the width enlarges more than 1.5 times fitting the whole. */
export function widthFitOffered(f: Fits): boolean {
  return f.width > f.fit * 1.5;
}

/**
 * The scroll offsets after zooming from z0 to z1 that keep the viewport point (px, py) over the
 * same spot of the picture. `pad` is the picture's offset inside the scrolled area at each zoom
 * (centred pictures smaller than the viewport sit off its corner).
 */
export function keepPoint(
  scroll: { left: number; top: number },
  point: { x: number; y: number },
  z0: number,
  z1: number,
  pad0: { x: number; y: number },
  pad1: { x: number; y: number },
): { left: number; top: number } {
  const ix = (scroll.left + point.x - pad0.x) / z0;
  const iy = (scroll.top + point.y - pad0.y) / z0;
  return { left: ix * z1 + pad1.x - point.x, top: iy * z1 + pad1.y - point.y };
}
