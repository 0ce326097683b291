// The call window: header, the stage (waiting steps, a shared screen or the tile grid with the own
// picture floating beside one peer), the participants and devices panels and the controls.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Avatar, Icon } from "../kit/controls";
import { useStore } from "../kit/store";
import type { FrameOps } from "../frame/screens";
import type { RoomView } from "../frame/rooms";
import { callPhase, callSeconds, type CallController, type CallPeerInfo, type CallState, type Tile } from "./controller";
import { DeviceSetup } from "./DeviceSetup";
import { GAP, gridLayout, tileAvatar } from "./grid";
import { MicOff, ScreenViewer } from "./ScreenViewer";
import { StreamVideo } from "./StreamVideo";
import { callPath, detailedPathText, furthestProgress, peerStatusText, qualityLine, trafficLine, triedText, windowStatus, type Phase } from "./texts";
import type { PeerStats } from "./types";

export interface CallAlert {
  deviceId: number;
  device: string;
  user: string;
  kind: string;
}

export const STATS_MS = 3_000;
export const CALM_MS = 3_500;

interface Props {
  ctl: CallController;
  s: CallState;
  room?: RoomView;
  login: string;
  alerts: CallAlert[];
  ops: FrameOps;
}

function useSize(ref: React.RefObject<HTMLElement | null>) {
  const [size, setSize] = useState({ w: 0, h: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const read = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    read();
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return size;
}

const tileShowsVideo = (t: Tile, callVideo: boolean) => t.videoTracks > 0 && (t.screen || (callVideo && t.cam && !t.paused));

export function CallWindow({ ctl, s, room, login, alerts, ops }: Props) {
  const phase = callPhase(s);
  const seconds = callSeconds(s);
  const roomName = room?.name ?? "";
  const [panel, setPanel] = useState<"" | "people" | "devices">("");
  const [fullscreen, setFullscreen] = useState(false);
  const [calm, setCalm] = useState(false);
  const overControls = useRef(false);
  const rootRef = useRef<HTMLElement>(null);
  const sharer = s.tiles.find((t) => t.status === "connected" && t.screen && t.videoTracks > 0);
  const active = phase === "active";
  const calmAllowed = active && (s.video || !!sharer) && !panel;

  // Calm mode: the controls fade out after a while without pointer, key or focus activity.
  useEffect(() => {
    if (!calmAllowed) {
      setCalm(false);
      return;
    }
    let t: ReturnType<typeof setTimeout>;
    const wake = () => {
      setCalm(false);
      clearTimeout(t);
      t = setTimeout(() => !overControls.current && setCalm(true), CALM_MS);
    };
    wake();
    const el = rootRef.current;
    const evs = ["pointermove", "pointerdown", "keydown", "focusin"] as const;
    for (const e of evs) el?.addEventListener(e, wake);
    return () => {
      clearTimeout(t);
      for (const e of evs) el?.removeEventListener(e, wake);
    };
  }, [calmAllowed]);

  // Full screen belongs to the screen view: it is left when the share ends or the window closes.
  useEffect(() => {
    const sync = () => setFullscreen(!!document.fullscreenElement);
    document.addEventListener("fullscreenchange", sync);
    return () => document.removeEventListener("fullscreenchange", sync);
  }, []);
  useEffect(() => {
    if (!sharer && document.fullscreenElement) void document.exitFullscreen().catch(() => {});
  }, [sharer]);
  useEffect(
    () => () => {
      if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    },
    [],
  );
  const toggleFullscreen = () => {
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    else void rootRef.current?.requestFullscreen?.().catch(() => {});
  };

  const status = windowStatus(phase, seconds, callPath(s.tiles), s.everConnected);
  const tried = furthestProgress(s.tiles)?.trying ?? [];
  const waiting = !s.everConnected && (phase === "calling" || phase === "connecting");

  return (
    <section
      ref={rootRef}
      className={`call-window${calm ? " calm" : ""}${fullscreen ? " full" : ""}`}
      role="region"
      aria-label={`Звонок в комнате ${roomName}`}
    >
      <header className="call-head">
        <h2>{`# ${roomName}`}</h2>
        <span className={`call-status${phase === "reconnecting" ? " warn" : ""}`} data-call-status="">
          {status}
        </span>
        <span className="call-head-gap" />
        <button type="button" className="btn sm ghost" aria-expanded={panel === "people"} onClick={() => setPanel(panel === "people" ? "" : "people")}>
          {panel === "people" ? "Скрыть участников" : "Участники и ключи"}
        </button>
        <button type="button" className="btn sm ghost" onClick={() => ctl.setMinimized(true)}>
          Свернуть звонок
        </button>
      </header>
      {phase === "reconnecting" && (
        <div className="banner banner-warning call-banner" role="alert">
          <Icon name="warning" />
          <div className="banner-body">
            Связь прервалась. Пробуем восстановить до 30 секунд, звонок не завершён.
            {tried.length > 0 && ` Пробуем ${triedText(tried)}.`}
          </div>
        </div>
      )}
      <div className="call-main">
        {waiting ? (
          <Waiting s={s} ctl={ctl} roomName={roomName} phase={phase} />
        ) : sharer ? (
          <div className="call-stage screen">
            <ScreenViewer stream={sharer.stream} rev={s.localRev} user={sharer.peer.user} mic={sharer.mic} fullscreen={fullscreen} onFullscreen={toggleFullscreen} />
            {!fullscreen && (
              <div className="call-strip">
                {s.tiles
                  .filter((t) => t !== sharer)
                  .map((t) => (
                    <PeerTile key={t.peer.device} t={t} s={s} avatar={40} />
                  ))}
                <OwnTile s={s} login={login} avatar={40} />
              </div>
            )}
          </div>
        ) : (
          <Grid s={s} login={login} />
        )}
        {panel === "people" && <People ctl={ctl} s={s} login={login} alerts={alerts} />}
        {panel === "devices" && <DevicesPanel ctl={ctl} s={s} onClose={() => setPanel("")} />}
      </div>
      <div className="call-controls" onPointerEnter={() => (overControls.current = true)} onPointerLeave={() => (overControls.current = false)}>
        <button type="button" className={`btn secondary${s.mic ? "" : " off"}`} onClick={() => ctl.setMic(!s.mic)}>
          <Icon name="mic" size={16} /> {s.mic ? "Выключить микрофон" : "Включить микрофон"}
        </button>
        {s.video && (
          <button type="button" className={`btn secondary${s.cam ? "" : " off"}`} onClick={() => ctl.setCam(!s.cam)}>
            <Icon name="video" size={16} /> {s.cam ? "Выключить камеру" : "Включить камеру"}
          </button>
        )}
        <button type="button" className="btn secondary" aria-expanded={panel === "devices"} onClick={() => setPanel(panel === "devices" ? "" : "devices")}>
          <Icon name="settings" size={16} /> Микрофон, динамики и камера
        </button>
        <button
          type="button"
          className="btn secondary"
          onClick={() => {
            ctl.setMinimized(true);
            ops.openRoom(s.room);
          }}
        >
          <Icon name="chat" size={16} /> Открыть чат комнаты
        </button>
        <button type="button" className="btn danger" onClick={() => void ctl.hangup()}>
          <Icon name="phone" size={16} /> Положить трубку
        </button>
      </div>
    </section>
  );
}

function Waiting({ s, ctl, roomName, phase }: { s: CallState; ctl: CallController; roomName: string; phase: Phase }) {
  useStore(ctl.devices.state);
  const prog = furthestProgress(s.tiles);
  const stage = prog?.stage ?? (s.joined || !s.outgoing ? "keys" : undefined);
  const rank = stage === "keys" ? 1 : stage === "path" ? 2 : stage === "connected" ? 3 : 0;
  type Step = { label: string; state: "done" | "now" | "next"; detail: string };
  const steps: Step[] = [
    s.outgoing
      ? s.joined
        ? { label: "Вызов", state: "done", detail: "ответили" }
        : { label: "Вызов", state: "now", detail: "звоним, ждём ответа" }
      : { label: "Ответ", state: "done", detail: "вы ответили" },
    { label: "Обмен ключами", state: rank > 1 ? "done" : rank === 1 ? "now" : "next", detail: rank === 1 ? "по зашифрованному каналу" : "" },
    {
      label: "Поиск пути",
      state: rank === 3 ? "done" : rank === 2 ? "now" : "next",
      detail:
        rank === 3
          ? detailedPathText(prog?.path ?? "")
          : rank === 2
            ? prog?.path
              ? `найден путь ${detailedPathText(prog.path)}, включаем шифрование`
              : prog?.trying.length
                ? `пробуем ${triedText(prog.trying)}`
                : "собираем адреса"
            : "",
    },
  ];
  return (
    <div className="call-stage waiting">
      <Avatar name={roomName || "#"} room size={88} />
      <p className="call-waiting-title">{phase === "calling" ? "Вызываем участников комнаты…" : "Соединяем…"}</p>
      <ol className="call-steps">
        {steps.map((st) => (
          <li key={st.label} data-state={st.state}>
            <span className="call-step-label">{st.label}</span>
            {st.detail && <span className="call-step-detail">{st.detail}</span>}
          </li>
        ))}
      </ol>
      <p className="call-hint">
        {"Микрофон: " + ctl.devices.label("audioinput") + (s.video ? " · Камера: " + ctl.devices.label("videoinput") : "")}
      </p>
    </div>
  );
}

function Grid({ s, login }: { s: CallState; login: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const { w, h } = useSize(ref);
  const pip = s.video && s.tiles.length === 1;
  const count = s.tiles.length + (pip ? 0 : 1);
  const g = gridLayout(count, w, h);
  const avatar = tileAvatar(g.height);
  return (
    <div ref={ref} className="call-stage grid" data-columns={g.columns} data-rows={g.rows}>
      <div className="call-grid" style={{ gridTemplateColumns: `repeat(${g.columns}, ${g.width}px)`, gridAutoRows: `${g.height}px`, gap: GAP }}>
        {s.tiles.map((t) => (
          <PeerTile key={t.peer.device} t={t} s={s} avatar={avatar} />
        ))}
        {!pip && <OwnTile s={s} login={login} avatar={avatar} />}
      </div>
      {pip && <Pip s={s} login={login} stage={{ w, h }} />}
    </div>
  );
}

function PeerTile({ t, s, avatar }: { t: Tile; s: CallState; avatar: number }) {
  const connected = t.status === "connected";
  const video = tileShowsVideo(t, s.video);
  const q = t.quality;
  const lostFor = t.status === "reconnecting" && t.since ? Math.max(0, Math.floor((s.now - t.since) / 1000)) : -1;
  return (
    <div
      className={`call-tile${s.speaker === t.peer.device ? " speaking" : ""}${connected ? "" : " dim"}`}
      data-tile={t.peer.user}
      data-status={t.status}
      data-speaking={s.speaker === t.peer.device || undefined}
    >
      {video ? <StreamVideo stream={t.stream} rev={t.videoTracks} label={t.peer.user} /> : <Avatar name={t.peer.user} size={avatar} />}
      {connected && (q || t.paused) && (
        <div className="call-tile-quality">
          {(t.weak || q?.weak) && <span className="call-weak">Слабая связь</span>}
          {t.paused && <span>видео на паузе: слабая связь</span>}
          {q?.level === "off" && <span>ваше видео на паузе</span>}
          {q && <span>{qualityLine(q)}</span>}
          {q && trafficLine(q) && <span>{trafficLine(q)}</span>}
        </div>
      )}
      <div className="call-tile-caption">
        {t.peer.user}
        {!t.mic && <MicOff />}
        {!connected && ` · ${peerStatusText[t.status]}${lostFor >= 0 ? ` ${lostFor} с` : ""}`}
      </div>
    </div>
  );
}

function OwnTile({ s, login, avatar }: { s: CallState; login: string; avatar: number }) {
  const video = s.video && s.cam && !!s.local;
  return (
    <div className="call-tile own" data-tile="own">
      {video ? <StreamVideo stream={s.local} rev={s.localRev} label="Ваша камера" /> : <Avatar name={login || "?"} size={avatar} />}
      <div className="call-tile-caption">
        вы
        {!s.mic && <MicOff />}
      </div>
    </div>
  );
}

const PIP_W = 200;
const PIP_H = 112;
const PIP_EDGE = 8;

function Pip({ s, login, stage }: { s: CallState; login: string; stage: { w: number; h: number } }) {
  const [off, setOff] = useState({ right: PIP_EDGE, bottom: PIP_EDGE });
  const drag = useRef<{ x: number; y: number; right: number; bottom: number } | null>(null);
  const clamp = (right: number, bottom: number) => ({
    right: Math.min(Math.max(PIP_EDGE, right), Math.max(PIP_EDGE, stage.w - PIP_W - PIP_EDGE)),
    bottom: Math.min(Math.max(PIP_EDGE, bottom), Math.max(PIP_EDGE, stage.h - PIP_H - PIP_EDGE)),
  });
  const video = s.cam && !!s.local;
  return (
    <div
      className="call-pip"
      role="group"
      aria-label="Ваше изображение"
      tabIndex={0}
      style={{ right: off.right, bottom: off.bottom, width: PIP_W, height: PIP_H }}
      onPointerDown={(e) => {
        drag.current = { x: e.clientX, y: e.clientY, ...off };
        (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (d) setOff(clamp(d.right - (e.clientX - d.x), d.bottom - (e.clientY - d.y)));
      }}
      onPointerUp={() => (drag.current = null)}
      onKeyDown={(e) => {
        const step = e.shiftKey ? 40 : 10;
        const moves: Record<string, [number, number]> = { ArrowLeft: [step, 0], ArrowRight: [-step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] };
        const m = moves[e.key];
        if (!m) return;
        e.preventDefault();
        setOff((o) => clamp(o.right + m[0], o.bottom + m[1]));
      }}
    >
      {video ? <StreamVideo stream={s.local} rev={s.localRev} label="Ваша камера" /> : <Avatar name={login || "?"} size={48} />}
    </div>
  );
}

function People({ ctl, s, login, alerts }: { ctl: CallController; s: CallState; login: string; alerts: CallAlert[] }) {
  const [stats, setStats] = useState<{ n: number; by: Record<number, PeerStats> }>({ n: 0, by: {} });
  const [infos, setInfos] = useState<Record<number, CallPeerInfo | null>>({});
  const [shown, setShown] = useState<Record<number, boolean>>({});
  useEffect(() => {
    let alive = true;
    const read = () =>
      void ctl.engine.stats().then(
        (by) => alive && setStats((o) => ({ n: o.n + 1, by })),
        () => {},
      );
    read();
    const t = setInterval(read, STATS_MS);
    return () => {
      alive = false;
      clearInterval(t);
    };
  }, [ctl]);
  const devices = s.tiles.map((t) => t.peer.device).join(",");
  useEffect(() => {
    let alive = true;
    for (const t of ctl.state.get().tiles)
      void ctl.peerInfo(t.peer.device).then((info) => alive && setInfos((m) => ({ ...m, [t.peer.device]: info })));
    return () => {
      alive = false;
    };
  }, [ctl, devices]);
  const users = new Set(s.tiles.map((t) => t.peer.user));
  const warn = alerts.filter((a) => users.has(a.user));
  return (
    <aside className="call-panel" role="complementary" aria-label="Участники звонка" data-reads={stats.n}>
      <h3>{`Участники · ${s.tiles.length + 1}`}</h3>
      <ul className="call-people">
        <li>
          <Avatar name={login || "?"} size={32} />
          <div>
            <div>{`${login} (вы)`}</div>
            <div className="call-hint">{"это устройство" + (s.mic ? "" : " · микрофон выключен")}</div>
          </div>
        </li>
        {s.tiles.map((t) => {
          const info = infos[t.peer.device];
          const st = stats.by[t.peer.device];
          const connected = t.status === "connected";
          const link = connected && st ? ` · ${st.relay ? "через сервер TURN" : "напрямую"}${st.rtt !== undefined ? ` ${Math.round(st.rtt * 1000)} мс` : ""}` : "";
          return (
            <li key={t.peer.device} data-person={t.peer.user}>
              <Avatar name={t.peer.user} size={32} />
              <div>
                <div>
                  {t.peer.user}
                  {!t.mic && <MicOff />}
                </div>
                <div className="call-hint" data-link="">
                  {`${info?.deviceName || `устройство ${t.peer.device}`} · ${peerStatusText[t.status]}${link}`}
                </div>
                {info?.code ? (
                  shown[t.peer.device] ? (
                    <code className="call-code">{info.code}</code>
                  ) : (
                    <button type="button" className="btn sm ghost" onClick={() => setShown((m) => ({ ...m, [t.peer.device]: true }))}>
                      Показать код устройства
                    </button>
                  )
                ) : (
                  info !== undefined && <div className="call-hint">Код устройства недоступен</div>
                )}
              </div>
            </li>
          );
        })}
      </ul>
      {warn.map((a) => (
        <p key={`${a.user}-${a.deviceId}`} className="call-warn" role="alert">
          {`У ${a.user} есть устройство «${a.device}» с непроверенным ключом. Оно не подключено к звонку, пока вы не сверите код.`}
        </p>
      ))}
      <p className="call-hint">
        Звук и видео шифруются между устройствами (DTLS-SRTP). Ключи соединения получают только перечисленные устройства через сквозное шифрование, поэтому ни
        сервер, ни TURN не могут подменить участника. Код можно сверить вслух с тем, что показан в участниках комнаты.
      </p>
    </aside>
  );
}

function DevicesPanel({ ctl, s, onClose }: { ctl: CallController; s: CallState; onClose: () => void }) {
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [onClose]);
  return (
    <aside className="call-panel" role="complementary" aria-label="Устройства звонка">
      <header className="call-panel-head">
        <h3>Устройства</h3>
        <button type="button" className="btn sm ghost" onClick={onClose}>
          Закрыть
        </button>
      </header>
      <DeviceSetup mode="call" video={s.video} stream={s.local} onSwitch={(k, id) => ctl.switchDevice(k, id)} />
    </aside>
  );
}
