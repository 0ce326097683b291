// The call screens' words and display formats: phases, peer states, end reasons, durations, paths,
// rates and the window status line. Pure functions, so the screens and their tests share them.
import type { PeerStatus, Progress, QualityView, Summary } from "./types";

export type Phase = "idle" | "calling" | "connecting" | "active" | "reconnecting";

/** What the phase is derived from: the controller's call state and its tiles. */
export interface PhaseInput {
  inCall: boolean;
  outgoing: boolean;
  joined: boolean;
  everConnected: boolean;
  tiles: { status: PeerStatus; progress?: Progress; quality?: QualityView }[];
}

export function phaseOf(s: PhaseInput): Phase {
  if (!s.inCall) return "idle";
  if (s.tiles.some((t) => t.status === "connected")) return "active";
  if (s.everConnected && s.tiles.every((t) => t.status === "reconnecting" || t.status === "lost")) return "reconnecting";
  if (s.outgoing && !s.joined && s.tiles.length === 0) return "calling";
  return "connecting";
}

const STAGES: Progress["stage"][] = ["keys", "path", "connected"];

/** The furthest stage any tile reached, or undefined when none reported progress. */
export function furthestProgress(tiles: { progress?: Progress }[]): Progress | undefined {
  let best: Progress | undefined;
  for (const t of tiles) if (t.progress && (!best || STAGES.indexOf(t.progress.stage) > STAGES.indexOf(best.stage))) best = t.progress;
  return best;
}

/** The path kind of a quality view: "direct", the relay protocol, or "relay". */
export function viewPath(q: QualityView): string {
  if (!q.relay) return "direct";
  return q.via === "udp" || q.via === "tcp" || q.via === "tls" ? q.via : "relay";
}

/** The path of the only tile when exactly one exists and it is connected. */
export function callPath(tiles: { status: PeerStatus; progress?: Progress; quality?: QualityView }[]): string {
  if (tiles.length !== 1 || tiles[0].status !== "connected") return "";
  const t = tiles[0];
  if (t.quality) return viewPath(t.quality);
  return t.progress?.path ?? "";
}

export const phaseText: Record<Exclude<Phase, "idle" | "active">, string> = {
  calling: "Вызов…",
  connecting: "Соединение…",
  reconnecting: "Связь прервалась, переподключаемся…",
};

export const peerStatusText: Record<PeerStatus, string> = {
  "": "соединение…",
  connecting: "соединение…",
  connected: "на связи",
  reconnecting: "переподключение…",
  lost: "связь потеряна",
};

const endReasons: Record<string, [string, boolean]> = {
  hangup: ["Звонок завершён", true],
  alone: ["Собеседники вышли из звонка", true],
  cancelled: ["Звонящий положил трубку", false],
  missed: ["Пропущенный звонок", true],
  "no-answer": ["Никто не ответил", true],
  declined: ["Звонок отклонён", true],
  busy: ["Собеседник занят", true],
  full: ["В звонке нет мест", false],
  "answered-elsewhere": ["Ответили на другом устройстве", false],
  "declined-elsewhere": ["Отклонили на другом устройстве", false],
  network: ["Связь потеряна: за 30 секунд соединение не восстановилось", true],
  media: ["Не удалось открыть микрофон или камеру", false],
};

export function endText(reason: string): { text: string; redial: boolean } {
  const r = Object.hasOwn(endReasons, reason) ? endReasons[reason] : undefined;
  return r ? { text: r[0], redial: r[1] } : { text: "Звонок завершён", redial: false };
}

const two = (n: number) => String(n).padStart(2, "0");

export function durationText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}

const relayShort: Record<string, string> = { udp: "UDP", tcp: "TCP", tls: "443" };

export function pathText(path: string): string {
  if (!path) return "";
  if (path === "direct") return "напрямую";
  const r = relayShort[path];
  return r ? `через сервер (${r})` : "через сервер";
}

const detailed: Record<string, string> = {
  direct: "напрямую (P2P)",
  udp: "через сервер TURN по UDP",
  tcp: "через сервер TURN по TCP",
  tls: "через сервер TURN по TLS, порт 443",
};

export const detailedPathText = (path: string) => detailed[path] ?? "через сервер TURN";

const triedRelay: Record<string, string> = { udp: "UDP", tcp: "TCP", tls: "TLS 443" };

export function triedText(trying: string[]): string {
  const parts: string[] = [];
  if (trying.includes("direct")) parts.push("напрямую");
  const relays = trying.filter((k) => k !== "direct");
  if (relays.length) {
    const kinds = relays.map((k) => triedRelay[k]).filter(Boolean);
    parts.push(kinds.length ? `через сервер (${kinds.join(", ")})` : "через сервер");
  }
  return parts.join(" и ");
}

/** Bits per second as whole kbit/s below 1 Mbit/s (rounded down), else Mbit/s with one decimal. */
export function rateText(bps: number): string {
  if (bps < 1_000_000) return `${Math.floor(Math.max(0, bps) / 1000)} кбит/с`;
  return `${(Math.floor(bps / 100_000) / 10).toFixed(1).replace(".", ",")} Мбит/с`;
}

export function qualityLine(q: QualityView): string {
  const parts = [pathText(viewPath(q))];
  if (q.rtt !== undefined) parts.push(`${Math.round(q.rtt * 1000)} мс`);
  if (q.loss !== undefined) parts.push(`потери ${percent(q.loss * 100)}`);
  return parts.join(" · ");
}

export function trafficLine(q: QualityView): string {
  const parts: string[] = [];
  if (q.sent !== undefined) parts.push(`отправка ${rateText(q.sent)}${q.outVideo ? ` (${q.outVideo})` : ""}`);
  if (q.got !== undefined) parts.push(`приём ${rateText(q.got)}${q.inVideo ? ` (${q.inVideo})` : ""}`);
  return parts.join(" · ");
}

const percent = (p: number) => `${String(Math.round(p * 10) / 10).replace(".", ",")} %`;

/** The ended card's line from the longest peer summary; empty without one. */
export function summaryText(summaries: Summary[]): string {
  if (summaries.length === 0) return "";
  const s = summaries.reduce((a, b) => (b.seconds > a.seconds ? b : a));
  const parts: string[] = [];
  if (s.via) parts.push(`Шёл ${pathText(s.via)}`);
  if (s.rtt !== undefined) parts.push(`пинг ${s.rtt} мс`);
  parts.push(`потери ${percent(s.loss)}`);
  if (s.pausedSec > 0) parts.push(`видео на паузе ${s.pausedSec} с`);
  return parts.join(", ");
}

/** The call window's status: "Подключено" for 3 s, then the duration; the path after it. */
export function windowStatus(phase: Phase, seconds: number, path: string, everConnected: boolean): string {
  if (phase === "active") {
    const head = seconds < 3 ? "Подключено" : durationText(seconds);
    return path ? `${head} · ${pathText(path)}` : head;
  }
  if (phase === "idle") return "";
  return everConnected ? durationText(seconds) : phaseText[phase];
}
