// The call window's grid: 16:9 tiles with 8 px gaps; every column count is tried and the one that
// gives the widest tile wins.

export const GAP = 8;
const ASPECT = 16 / 9;

export interface GridLayout {
  columns: number;
  rows: number;
  width: number;
  height: number;
}

export function gridLayout(count: number, width: number, height: number): GridLayout {
  const n = Math.max(1, count);
  let best: GridLayout = { columns: 1, rows: n, width: 0, height: 0 };
  for (let columns = 1; columns <= n; columns++) {
    const rows = Math.ceil(n / columns);
    let w = (width - GAP * (columns - 1)) / columns;
    let h = w / ASPECT;
    if (rows * h + GAP * (rows - 1) > height) {
      h = (height - GAP * (rows - 1)) / rows;
      w = h * ASPECT;
    }
    if (w > best.width) best = { columns, rows, width: Math.max(0, w), height: Math.max(0, h) };
  }
  return best;
}

/** Avatar size in a tile: a third of its height, between 40 and 96 px. */
export const tileAvatar = (tileHeight: number) => Math.round(Math.min(96, Math.max(40, tileHeight / 3)));
