// The call layer: the check dialog before calling or answering, the incoming card, the call window
// or the call bar, the ended card and the remote sound. It makes the page's one call controller.
import { useEffect, useRef, useState } from "react";
import { on } from "../bridge/host";
import { Dialog } from "../kit/Dialog";
import { Icon } from "../kit/controls";
import { useStore } from "../kit/store";
import type { FrameOps } from "../frame/screens";
import type { RoomView } from "../frame/rooms";
import { platformStore } from "../startup/layout";
import { CallController, callPhase, callSeconds, type CallState } from "./controller";
import type { DeviceStore } from "./devices";
import { DeviceSetup, type DeviceSetupHandle } from "./DeviceSetup";
import { CallWindow, type CallAlert } from "./CallWindow";
import { durationText, endText, phaseText } from "./texts";
import type { CallEvent } from "./types";

export interface CallLayerProps {
  ops: FrameOps;
  rooms?: RoomView[];
  alerts?: unknown[];
  login?: string;
}

export const ENDED_CARD_MS = 8_000;

/** Where the room actions find the layer's controller once it is mounted. */
export interface LayerLink {
  controller: CallController | null;
}

export function makeCallLayer(link: LayerLink, make: () => CallController = () => new CallController({ platform: () => platformStore.get() })) {
  return function CallLayer({ ops, rooms = [], alerts = [], login = "" }: CallLayerProps) {
    const [ctl] = useState(make);
    useEffect(() => {
      link.controller = ctl;
      void ctl.startUp();
      const off = on<CallEvent>("call", (ev) => ev && ctl.handle(ev));
      const hide = () => ctl.release();
      window.addEventListener("pagehide", hide);
      return () => {
        off();
        window.removeEventListener("pagehide", hide);
        if (link.controller === ctl) link.controller = null;
        ctl.release();
      };
    }, [ctl]);
    const s = useStore(ctl.state);
    const roomName = (id: number) => rooms.find((r) => r.id === id)?.name ?? "";
    return (
      <>
        {s.dialog && <CheckDialog ctl={ctl} s={s} roomName={roomName} />}
        {s.ringing && !s.inCall && !(s.dialog?.mode === "answer") && <IncomingCard ctl={ctl} ev={s.ringing} roomName={roomName(s.ringing.roomId)} />}
        {s.inCall && !s.minimized && (
          <CallWindow ctl={ctl} s={s} room={rooms.find((r) => r.id === s.room)} login={login} alerts={alerts as CallAlert[]} ops={ops} />
        )}
        {s.inCall && s.minimized && <CallBar ctl={ctl} s={s} roomName={roomName(s.room)} />}
        {s.ended && <EndedCardView ctl={ctl} s={s} roomExists={rooms.some((r) => r.id === s.ended?.room)} roomName={roomName(s.ended.room)} />}
        <RemoteAudio ctl={ctl} s={s} />
      </>
    );
  };
}

function CheckDialog({ ctl, s, roomName }: { ctl: CallController; s: CallState; roomName: (id: number) => string }) {
  const d = s.dialog!;
  const setup = useRef<DeviceSetupHandle>(null);
  const primary = useRef<HTMLButtonElement>(null);
  const [video, setVideo] = useState(d.mode === "start" ? d.video : !!s.ringing?.video);
  const ringing = s.ringing;
  if (d.mode === "answer" && (!ringing || ringing.callId !== d.callId)) return null;
  const take = () => setup.current?.take() ?? null;
  const title = d.mode === "start" ? `Звонок в #${roomName(d.room)}` : `${ringing!.peer?.user ?? ""} звонит`;
  const previewVideo = d.mode === "start" ? video : !!ringing?.video;
  return (
    <Dialog title={title} onClose={() => ctl.closeDialog()} initialFocus={primary} className="call-check">
      {d.mode === "start" && (
        <div role="radiogroup" aria-label="Тип звонка" className="call-radios">
          <label>
            <input type="radio" name="call-kind" checked={!video} onChange={() => setVideo(false)} /> Голосовой
          </label>
          <label>
            <input type="radio" name="call-kind" checked={video} onChange={() => setVideo(true)} /> Видео
          </label>
        </div>
      )}
      <DeviceSetup key={previewVideo ? "video" : "audio"} video={previewVideo} handle={setup} />
      <div className="dialog-actions">
        {d.mode === "start" ? (
          <>
            <button type="button" className="btn secondary" onClick={() => ctl.closeDialog()}>
              Отмена
            </button>
            <button ref={primary} type="button" className="btn primary" onClick={() => void ctl.start(d.room, video, take())}>
              <Icon name={video ? "video" : "phone"} size={16} /> Позвонить
            </button>
          </>
        ) : (
          <>
            <button type="button" className="btn danger" onClick={() => ctl.decline()}>
              Отклонить
            </button>
            <button ref={ringing!.video ? undefined : primary} type="button" className="btn secondary" onClick={() => void ctl.answer(false, take())}>
              Голосом
            </button>
            {ringing!.video && (
              <button ref={primary} type="button" className="btn primary" onClick={() => void ctl.answer(true, take())}>
                С видео
              </button>
            )}
          </>
        )}
      </div>
    </Dialog>
  );
}

function IncomingCard({ ctl, ev, roomName }: { ctl: CallController; ev: CallEvent; roomName: string }) {
  useStore(ctl.devices.state);
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <div className="call-incoming" role="alertdialog" aria-label="Входящий звонок">
      <div className="call-incoming-who">
        <strong>{ev.peer?.user ?? ""}</strong>
        {` звонит в #${roomName}`}
      </div>
      <div className="call-hint">{ev.video ? "видеозвонок" : "голосовой звонок"}</div>
      <div className="call-hint">
        {"Микрофон: " + ctl.devices.label("audioinput") + (ev.video ? " · Камера: " + ctl.devices.label("videoinput") : "")}
      </div>
      <div className="call-incoming-actions">
        {ev.video && (
          <button ref={first} type="button" className="btn primary" onClick={() => void ctl.answer(true, null)}>
            С видео
          </button>
        )}
        <button ref={ev.video ? undefined : first} type="button" className="btn primary" onClick={() => void ctl.answer(false, null)}>
          Голосом
        </button>
        <button type="button" className="btn danger" onClick={() => ctl.decline()}>
          Отклонить
        </button>
        <button type="button" className="btn ghost" onClick={() => ctl.requestAnswerDialog()}>
          Устройства…
        </button>
      </div>
    </div>
  );
}

function EndedCardView({ ctl, s, roomExists, roomName }: { ctl: CallController; s: CallState; roomExists: boolean; roomName: string }) {
  const e = s.ended!;
  useEffect(() => {
    const t = setTimeout(() => ctl.closeEnded(e.seq), ENDED_CARD_MS);
    return () => clearTimeout(t);
  }, [ctl, e.seq]);
  const r = endText(e.reason);
  return (
    <div className="call-ended" role="status">
      <strong>{r.text}</strong>
      <div className="call-hint">
        {`#${roomName}`}
        {e.seconds > 0 && ` · длительность ${durationText(e.seconds)}`}
      </div>
      {e.quality && <div className="call-hint">{e.quality}</div>}
      <div className="call-ended-actions">
        {r.redial && roomExists && (
          <button
            type="button"
            className="btn primary sm"
            onClick={() => {
              ctl.closeEnded(e.seq);
              ctl.requestStart(e.room, e.video);
            }}
          >
            Перезвонить
          </button>
        )}
        <button type="button" className="btn ghost sm" onClick={() => ctl.closeEnded(e.seq)}>
          Скрыть
        </button>
      </div>
    </div>
  );
}

function CallBar({ ctl, s, roomName }: { ctl: CallController; s: CallState; roomName: string }) {
  const phase = callPhase(s);
  const status = phase === "active" ? durationText(callSeconds(s)) : phase === "idle" ? "" : phaseText[phase];
  const sharer = s.tiles.find((t) => t.screen && t.status === "connected");
  const speaker = s.tiles.find((t) => t.peer.device === s.speaker);
  const extra = sharer ? `${sharer.peer.user} показывает экран` : speaker ? `говорит ${speaker.peer.user}` : "";
  return (
    <section className={`call-bar${phase === "reconnecting" ? " warn" : ""}`} role="region" aria-label="Текущий звонок">
      <button type="button" className="call-bar-main" aria-label="Развернуть звонок" onClick={() => ctl.setMinimized(false)}>
        <span className="call-bar-room">{`# ${roomName}`}</span>
        <span className="call-bar-status">{status}</span>
        {extra && <span className="call-bar-extra">{extra}</span>}
      </button>
      <button type="button" className="btn sm secondary" onClick={() => ctl.setMic(!s.mic)}>
        {s.mic ? "Выключить микрофон" : "Включить микрофон"}
      </button>
      {s.video && (
        <button type="button" className="btn sm secondary" onClick={() => ctl.setCam(!s.cam)}>
          {s.cam ? "Выключить камеру" : "Включить камеру"}
        </button>
      )}
      <button type="button" className="btn sm secondary" onClick={() => ctl.setMinimized(false)}>
        Развернуть звонок
      </button>
      <button type="button" className="btn sm danger" onClick={() => void ctl.hangup()}>
        Положить трубку
      </button>
    </section>
  );
}

/** Every peer's sound in a hidden element on the chosen output, re-routed when the choice changes. */
function RemoteAudio({ ctl, s }: { ctl: CallController; s: CallState }) {
  const dev = useStore(ctl.devices.state);
  return (
    <div hidden>
      {s.tiles.map((t) => (
        <PeerAudio key={t.peer.device} stream={t.stream} devices={ctl.devices} choice={dev.chosen.audiooutput} />
      ))}
    </div>
  );
}

function PeerAudio({ stream, devices, choice }: { stream: MediaStream | null; devices: DeviceStore; choice: string }) {
  const ref = useRef<HTMLAudioElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (el.srcObject !== stream) el.srcObject = stream;
    devices.route(el);
    if (stream) el.play().catch(() => {});
  }, [stream, devices, choice]);
  return <audio ref={ref} autoPlay data-peer-audio="" />;
}
