// Line drawings for the chat-background patterns, each in a square from −1 to 1 on both axes.
// A few are computed from their geometry; every drawing is built once and cached.

/** A number with at most three decimals, without trailing zeros. */
export function num(v: number): string {
  const r = Math.round(v * 1000) / 1000;
  return String(Object.is(r, -0) ? 0 : r);
}

const pt = (x: number, y: number) => `${num(x)} ${num(y)}`;

function circle(cx: number, cy: number, r: number): string {
  return `M${pt(cx - r, cy)}A${num(r)} ${num(r)} 0 1 0 ${pt(cx + r, cy)}A${num(r)} ${num(r)} 0 1 0 ${pt(cx - r, cy)}Z`;
}

function star(): string {
  const pts: string[] = [];
  for (let i = 0; i < 10; i++) {
    const r = i % 2 === 0 ? 1 : 0.45;
    const a = (-90 + i * 36) * (Math.PI / 180);
    pts.push(pt(r * Math.cos(a), r * Math.sin(a) + 0.1));
  }
  return `M${pts.join("L")}Z`;
}

function sun(): string {
  let d = circle(0, 0, 0.45);
  for (let i = 0; i < 8; i++) {
    const a = (i * 45 * Math.PI) / 180;
    d += `M${pt(0.65 * Math.cos(a), 0.65 * Math.sin(a))}L${pt(0.95 * Math.cos(a), 0.95 * Math.sin(a))}`;
  }
  return d;
}

function flower(): string {
  let d = circle(0, 0, 0.22);
  for (let i = 0; i < 5; i++) {
    const a = ((-90 + i * 72) * Math.PI) / 180;
    const cx = 0.55 * Math.cos(a);
    const cy = 0.55 * Math.sin(a);
    const ex = 0.24 * Math.cos(a);
    const ey = 0.24 * Math.sin(a);
    const px = -Math.sin(a) * 0.3;
    const py = Math.cos(a) * 0.3;
    const tipx = 0.95 * Math.cos(a);
    const tipy = 0.95 * Math.sin(a);
    d += `M${pt(ex, ey)}Q${pt(cx + px, cy + py)} ${pt(tipx, tipy)}Q${pt(cx - px, cy - py)} ${pt(ex, ey)}`;
  }
  return d;
}

function wave(): string {
  let d = "";
  for (const y of [-0.3, 0.3]) {
    d += `M${pt(-1, y)}`;
    for (let i = 0; i < 4; i++) {
      const x0 = -1 + i * 0.5;
      const dy = i % 2 === 0 ? -0.32 : 0.32;
      d += `Q${pt(x0 + 0.25, y + dy * 2)} ${pt(x0 + 0.5, y)}`;
    }
  }
  return d;
}

function planet(): string {
  let d = circle(0, 0, 0.5);
  const turn = -0.4;
  const pts: string[] = [];
  for (let i = 0; i < 37; i++) {
    const t = (i / 36) * Math.PI * 2;
    const x = Math.cos(t);
    const y = 0.275 * Math.sin(t);
    pts.push(pt(x * Math.cos(turn) - y * Math.sin(turn), x * Math.sin(turn) + y * Math.cos(turn)));
  }
  d += `M${pts.join("L")}`;
  return d;
}

function branch(): string {
  let d = "M-0.9 0.8Q-0.1 0.4 0.9 -0.85";
  const leaves: [number, number, number][] = [
    [-0.5, 0.58, -2.2],
    [-0.15, 0.33, 0.9],
    [0.2, 0.02, -2.4],
    [0.5, -0.35, 0.7],
  ];
  for (const [x, y, a] of leaves) {
    const tx = x + 0.42 * Math.cos(a);
    const ty = y + 0.42 * Math.sin(a);
    const nx = -Math.sin(a) * 0.15;
    const ny = Math.cos(a) * 0.15;
    const mx = (x + tx) / 2;
    const my = (y + ty) / 2;
    d += `M${pt(x, y)}Q${pt(mx + nx, my + ny)} ${pt(tx, ty)}Q${pt(mx - nx, my - ny)} ${pt(x, y)}`;
  }
  return d;
}

function leaf(): string {
  let d = "M0 -0.95Q0.75 -0.3 0 0.75Q-0.75 -0.3 0 -0.95ZM0 0.75L0 0.98M0 -0.75L0 0.75";
  for (const [y, s] of [[-0.4, 0.28], [-0.05, 0.36], [0.3, 0.3]] as const) {
    d += `M0 ${num(y + 0.15)}L${num(s)} ${num(y)}M0 ${num(y + 0.15)}L${num(-s)} ${num(y)}`;
  }
  return d;
}

const drawn: Record<string, string> = {
  origami: "M-0.9 0.4L0 -0.8L0.9 0.4L0 0.1ZM0 -0.8L0 0.1M-0.9 0.4L0 0.8L0.9 0.4",
  crane: "M-1 0.1L-0.2 0L0.2 -0.7L0.3 0L1 -0.3L0.4 0.3L-0.2 0.3ZM0.2 -0.7L-0.1 -0.9",
  plane: "M-0.95 -0.1L0.95 -0.75L0.2 0.85L-0.05 0.2ZM-0.05 0.2L0.95 -0.75M-0.05 0.2L-0.2 0.7L0.2 0.4",
  feather: "M-0.8 0.9Q-0.3 -0.2 0.8 -0.9Q0.7 0.1 -0.2 0.5Q0 0 -0.5 0.5M-0.8 0.9L0.6 -0.7",
  sparkle: "M0 -1Q0.1 -0.1 1 0Q0.1 0.1 0 1Q-0.1 0.1 -1 0Q-0.1 -0.1 0 -1Z",
  envelope: "M-0.95 -0.6H0.95V0.6H-0.95ZM-0.95 -0.6L0 0.15L0.95 -0.6",
  stamp: "M-0.7 -0.9H0.7V0.9H-0.7ZM-0.45 -0.6H0.45V0.35H-0.45ZM-0.45 0.35L-0.05 -0.15L0.15 0.1L0.3 -0.05L0.45 0.2",
  postmark: "M0 -0.8A0.8 0.8 0 1 0 0 0.8A0.8 0.8 0 1 0 0 -0.8ZM-0.5 -0.15H0.5M-0.5 0.15H0.5M0.85 -0.3Q1 -0.2 1.1 -0.3",
  sealed: "M-0.95 -0.6H0.95V0.6H-0.95ZM-0.95 -0.6L0 0.15L0.95 -0.6M0 0.1A0.22 0.22 0 1 0 0 0.54A0.22 0.22 0 1 0 0 0.1",
  heart: "M0 0.85C-1.2 0 -0.9 -0.9 -0.45 -0.85Q-0.1 -0.8 0 -0.45Q0.1 -0.8 0.45 -0.85C0.9 -0.9 1.2 0 0 0.85Z",
  cap: "M-0.9 0.2Q-0.8 -0.7 0 -0.7Q0.8 -0.7 0.9 0.2ZM-0.9 0.2Q0 0.45 0.95 0.2L1 0.45Q0 0.7 -0.95 0.45ZM-0.2 -0.35H0.2",
  bag: "M-0.8 -0.2H0.8V0.85H-0.8ZM-0.8 -0.2L-0.3 -0.9H0.3L0.8 -0.2M-0.8 0.2H0.8M-0.1 0.2V0.45H0.1V0.2",
  mailbox: "M-0.7 -0.1Q-0.7 -0.7 -0.2 -0.7H0.7V0.3H-0.7ZM-0.2 -0.7Q0.3 -0.7 0.3 -0.1V0.3M0 0.3V0.95M0.5 -0.7V-1H0.8V-0.85H0.5",
  drop: "M0 -0.95Q0.7 -0.1 0.6 0.35A0.6 0.6 0 0 1 -0.6 0.35Q-0.7 -0.1 0 -0.95ZM-0.3 0.35A0.3 0.3 0 0 0 0 0.65",
  rain: "M-0.6 -0.8L-0.8 -0.3M0 -0.9L-0.2 -0.4M0.6 -0.8L0.4 -0.3M-0.3 0.1L-0.5 0.6M0.3 0.1L0.1 0.6M0.85 0.2L0.7 0.6",
  umbrella: "M-0.95 0Q-0.9 -0.85 0 -0.9Q0.9 -0.85 0.95 0Q0.65 -0.25 0.3 0Q0 -0.25 -0.3 0Q-0.65 -0.25 -0.95 0ZM0 -0.9V-1M0 0V0.7Q0 0.95 -0.25 0.95Q-0.45 0.95 -0.45 0.75",
  raincloud: "M-0.7 0.1Q-1 0.1 -1 -0.2Q-1 -0.5 -0.65 -0.5Q-0.55 -0.95 -0.05 -0.9Q0.35 -0.9 0.45 -0.55Q0.95 -0.55 0.95 -0.2Q0.95 0.1 0.6 0.1ZM-0.45 0.35L-0.6 0.75M0 0.35L-0.15 0.75M0.45 0.35L0.3 0.75",
  ripple: "M-0.95 0A0.95 0.4 0 1 0 0.95 0A0.95 0.4 0 1 0 -0.95 0M-0.5 0A0.5 0.2 0 1 0 0.5 0A0.5 0.2 0 1 0 -0.5 0",
  moon: "M0.3 -0.9A0.95 0.95 0 1 0 0.9 0.35A0.7 0.7 0 0 1 0.3 -0.9Z",
  lantern: "M-0.4 -0.6H0.4L0.55 0.55H-0.55ZM-0.55 0.55H0.55V0.75H-0.55ZM-0.25 -0.6V-0.8H0.25V-0.6M0 -0.8V-1M0 -0.3Q0.2 0 0 0.3Q-0.2 0 0 -0.3Z",
  twinkle: "M0 -0.9V0.9M-0.9 0H0.9M-0.45 -0.45L0.45 0.45M0.45 -0.45L-0.45 0.45",
  cloud: "M-0.6 0.5Q-1 0.5 -1 0.15Q-1 -0.2 -0.6 -0.2Q-0.5 -0.7 0 -0.7Q0.45 -0.7 0.55 -0.3Q1 -0.3 1 0.1Q1 0.5 0.6 0.5Z",
  house: "M-0.8 -0.1L0 -0.85L0.8 -0.1M-0.6 -0.25V0.85H0.6V-0.25M-0.2 0.85V0.3H0.2V0.85",
  roofs: "M-1 0.3L-0.55 -0.2L-0.1 0.3M-0.1 0.1L0.45 -0.55L1 0.1M-0.9 0.2V0.9H-0.2V0.2M0 0.05V0.9H0.9V0.05",
  antenna: "M0 -0.2V0.95M-0.6 -0.9L0 -0.2L0.6 -0.9M-0.3 -0.55H0.3M-0.4 0.95H0.4",
  sunset: "M-1 0.3H1M-0.6 0.3A0.6 0.6 0 0 1 0.6 0.3M0 -0.55V-0.8M-0.65 -0.2L-0.8 -0.35M0.65 -0.2L0.8 -0.35M-0.6 0.65H0.6",
  dove: "M-0.95 0.1Q-0.6 -0.3 -0.2 -0.1Q0 -0.8 0.6 -0.9Q0.3 -0.4 0.4 0Q0.7 0 0.95 -0.2Q0.8 0.45 0.2 0.5Q-0.3 0.55 -0.95 0.1ZM-0.45 0.45L-0.7 0.8",
  note: "M-0.3 0.55A0.28 0.22 0 1 0 -0.3 0.56ZM-0.02 0.55V-0.85Q0.35 -0.55 0.6 -0.45",
  pine: "M0 -0.95L0.45 -0.35H0.2L0.6 0.15H0.3L0.75 0.65H-0.75L-0.3 0.15H-0.6L-0.2 -0.35H-0.45ZM0 0.65V0.95",
  mushroom: "M-0.9 0Q-0.9 -0.85 0 -0.85Q0.9 -0.85 0.9 0ZM-0.3 0V0.75Q-0.3 0.9 0 0.9Q0.3 0.9 0.3 0.75V0M-0.35 -0.45A0.1 0.1 0 1 0 -0.35 -0.44M0.3 -0.4A0.1 0.1 0 1 0 0.3 -0.39",
  shell: "M0 0.9L-0.9 -0.1Q-0.5 -0.9 0 -0.9Q0.5 -0.9 0.9 -0.1ZM0 0.9L-0.5 -0.75M0 0.9L0 -0.9M0 0.9L0.5 -0.75",
  fish: "M-0.7 0Q-0.2 -0.6 0.4 -0.3Q0.7 -0.15 0.9 0Q0.7 0.15 0.4 0.3Q-0.2 0.6 -0.7 0ZM-0.7 0L-1 -0.4V0.4ZM0.45 -0.05V-0.04",
};

const computed: Record<string, () => string> = { star, sun, flower, wave, planet, branch, leaf };

export const motifNames = [...Object.keys(drawn), ...Object.keys(computed)];

const cache = new Map<string, string>();

/** The drawing of a motif; unknown names draw nothing. */
export function motifPath(name: string): string {
  const hit = cache.get(name);
  if (hit !== undefined) return hit;
  const d = computed[name] ? computed[name]() : (drawn[name] ?? "");
  cache.set(name, d);
  return d;
}
