// The voice recorder in the composer: the microphone button, and while recording or listening the
// panel with its controls. The moves live in `PanelController`; this draws them and feeds it the
// pointer, key and focus events.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { call, has } from "../bridge/host";
import { deviceStore, effectiveDevice, mediaErrorText } from "../calls/devices";
import { Icon } from "../kit/controls";
import { useStore } from "../kit/store";
import { buttonTitle, PanelController } from "./panel";
import { browserRecorderEnv, Recorder } from "./recorder";
import { sendRecording } from "./sendVoice";
import { voice } from "./store";
import { durationText } from "./timeText";
import { WaveStrip } from "./WaveStrip";
import { resample } from "./wave";

export interface RecorderPanelProps {
  room: number;
  roomName: string;
  replyId: number;
  online: boolean;
  onSent: () => void;
  warn: (text: string) => void;
  onActive: (active: boolean) => void;
}

const host = { has: (n: string) => has("App", n), call: <T,>(n: string, ...a: unknown[]) => call<T>("App", n, ...a) };

export function RecorderPanel(props: RecorderPanelProps) {
  const live = useRef(props);
  live.current = props;
  const vs = useStore(voice.state);
  const ctl = useMemo(
    () =>
      new PanelController({
        room: props.room,
        roomName: props.roomName,
        replyId: () => live.current.replyId,
        online: () => live.current.online,
        inCall: () => voice.state.get().callActive,
        makeRecorder: () => new Recorder(browserRecorderEnv()),
        loadDevices: () => deviceStore().load(),
        mic: () => effectiveDevice(deviceStore().state.get(), "audioinput"),
        permissionText: (e) => mediaErrorText(e, navigator.platform.toLowerCase().startsWith("mac") ? "darwin" : ""),
        send: (room, rec, reply) => sendRecording(host, room, rec, reply),
        unsent: voice.unsent,
        warn: (t) => live.current.warn(t),
        onSent: () => live.current.onSent(),
        setRecording: (on) => voice.setRecording(on),
        pauseAll: () => voice.pauseAll(),
        timers: {
          setTimeout: (f, ms) => window.setTimeout(f, ms),
          clearTimeout: (id) => window.clearTimeout(id as number),
          setInterval: (f, ms) => window.setInterval(f, ms),
          clearInterval: (id) => window.clearInterval(id as number),
          now: () => performance.now(),
        },
      }),
    // One controller per room: the panel of another room is another panel.
    [props.room],
  );
  const v = useSyncExternalStore(
    (f) => ctl.subscribe(f),
    () => ctl.get(),
  );
  const box = useRef<HTMLDivElement>(null);
  const pressed = useRef(false);

  useEffect(() => {
    voice.start();
    ctl.mount();
    return () => void ctl.remove();
  }, [ctl]);

  useEffect(() => props.onActive(v.state !== "idle"), [v.state]);
  useEffect(() => () => live.current.onActive(false), []);

  // The release is heard anywhere in the window, as is a lost focus.
  useEffect(() => {
    const up = (e: PointerEvent) => {
      if (!pressed.current) return;
      pressed.current = false;
      const r = box.current?.getBoundingClientRect();
      ctl.release(e.clientX, e.clientY, r ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null);
    };
    const cancel = () => {
      if (!pressed.current) return;
      pressed.current = false;
      ctl.letGo();
    };
    window.addEventListener("pointerup", up, true);
    window.addEventListener("pointercancel", cancel, true);
    window.addEventListener("blur", cancel);
    return () => {
      window.removeEventListener("pointerup", up, true);
      window.removeEventListener("pointercancel", cancel, true);
      window.removeEventListener("blur", cancel);
    };
  }, [ctl]);

  // Escape drops the recording in every state but idle and sending.
  useEffect(() => {
    if (v.state === "idle" || v.state === "sending") return;
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      ctl.discard();
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [v.state, ctl]);

  const inCall = vs.callActive;
  if (v.state === "idle" || v.state === "starting") {
    const blocked = !props.online || inCall;
    return (
      <div ref={box} className="voice-panel idle">
        <button
          type="button"
          className={"send-btn mic-btn" + (v.state === "starting" ? " starting" : "")}
          aria-label="Записать голосовое"
          title={buttonTitle(props.online, inCall)}
          disabled={blocked}
          aria-busy={v.state === "starting" || undefined}
          onPointerDown={(e) => {
            if (e.button !== 0 || blocked) return;
            e.preventDefault();
            pressed.current = true;
            ctl.press();
          }}
          onClick={(e) => {
            // A pointer press already started it; this is a click from elsewhere (assistive tools).
            if (e.detail === 0) ctl.click(false);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              ctl.click(true);
            }
          }}
        >
          <Icon name="mic" size={18} />
        </button>
      </div>
    );
  }

  if (v.state === "preview" || v.state === "sending") return <PreviewPanel ctl={ctl} boxRef={box} warn={props.warn} />;

  const holding = v.state === "hold";
  return (
    <div ref={box} className="voice-panel open recording" role="group" aria-label="Запись голосового">
      {!holding && (
        <button type="button" className="icon-btn ghost" aria-label="Отменить запись" title="Отменить запись" onClick={() => ctl.discard()}>
          <Icon name="trash" size={18} />
        </button>
      )}
      <span className="rec-dot" aria-hidden="true" />
      <span className={"rec-time" + (v.warnStyle ? " warn" : "")} role="timer">{durationText(v.elapsed / 1000)}</span>
      <WaveStrip values={v.live} progress={1} className="live" />
      {holding ? (
        <span className="rec-hint">Отпустите — отправить · отпустите в стороне — не отправлять</span>
      ) : (
        <>
          <button
            type="button"
            className="icon-btn ghost"
            aria-label={v.state === "paused" ? "Продолжить запись" : "Пауза"}
            title={v.state === "paused" ? "Продолжить запись" : "Пауза"}
            onClick={() => ctl.togglePause()}
          >
            <Icon name={v.state === "paused" ? "mic" : "pause"} size={18} />
          </button>
          <button type="button" className="icon-btn ghost" aria-label="Стоп, прослушать" title="Стоп, прослушать" onClick={() => void ctl.toPreview()}>
            <Icon name="stop" size={18} />
          </button>
          <button type="button" className="send-btn" aria-label="Отправить" title="Отправить" onClick={() => void ctl.send()}>
            <Icon name="send" size={18} />
          </button>
        </>
      )}
    </div>
  );
}

function PreviewPanel({ ctl, boxRef, warn }: { ctl: PanelController; boxRef: React.RefObject<HTMLDivElement | null>; warn: (t: string) => void }) {
  const v = useSyncExternalStore(
    (f) => ctl.subscribe(f),
    () => ctl.get(),
  );
  const rec = v.preview!;
  const url = useMemo(() => URL.createObjectURL(rec.data), [rec.data]);
  useEffect(() => () => URL.revokeObjectURL(url), [url]);
  const audio = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const [pos, setPos] = useState(0);
  const [elDur, setElDur] = useState(NaN);
  const dur = Number.isFinite(elDur) && elDur > 0 ? elDur : rec.duration / 1000;
  const bars = useMemo(() => resample(rec.samples), [rec.samples]);
  const sending = v.state === "sending";
  useEffect(() => {
    if (sending) audio.current?.pause();
  }, [sending]);
  const seek = (s: number) => {
    const to = Math.min(Math.max(0, s), dur);
    if (audio.current) audio.current.currentTime = to;
    setPos(to);
  };
  const toggle = async () => {
    const a = audio.current;
    if (!a) return;
    if (!a.paused) {
      a.pause();
      return;
    }
    try {
      voice.claim(a);
      await a.play();
    } catch {
      warn("Не удалось проиграть запись");
    }
  };
  return (
    <div ref={boxRef} className="voice-panel open preview" role="group" aria-label="Прослушать голосовое перед отправкой">
      <audio
        ref={audio}
        src={url}
        preload="metadata"
        onLoadedMetadata={(e) => setElDur(e.currentTarget.duration)}
        onDurationChange={(e) => setElDur(e.currentTarget.duration)}
        onTimeUpdate={(e) => setPos(e.currentTarget.currentTime)}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={(e) => {
          e.currentTarget.currentTime = 0;
          setPos(0);
          voice.release(e.currentTarget);
        }}
      />
      <button type="button" className="icon-btn ghost" aria-label="Удалить запись" title="Удалить запись" disabled={sending} onClick={() => ctl.discard()}>
        <Icon name="trash" size={18} />
      </button>
      <button type="button" className="voice-play" aria-label={playing ? "Пауза" : "Прослушать"} title={playing ? "Пауза" : "Прослушать"} onClick={() => void toggle()}>
        <Icon name={playing ? "pause" : "play"} size={18} />
      </button>
      <WaveStrip
        values={bars}
        progress={dur > 0 ? pos / dur : 0}
        label="Позиция в записи"
        valueText={durationText(pos) + " из " + durationText(dur)}
        onSeek={(f) => seek(f * dur)}
        onKey={(k) => {
          const step = k === "ArrowRight" || k === "ArrowUp" ? 5 : k === "ArrowLeft" || k === "ArrowDown" ? -5 : 0;
          if (!step) return false;
          seek(pos + step);
          return true;
        }}
      />
      <span className="rec-time">{!playing && pos === 0 ? durationText(dur) : durationText(pos)}</span>
      <button type="button" className={"send-btn" + (sending ? " sending" : "")} aria-label={sending ? "Отправляется…" : "Отправить"} title={sending ? "Отправляется…" : "Отправить"} disabled={sending} onClick={() => void ctl.send()}>
        {sending ? <span className="sending-text">Отправляется…</span> : <Icon name="send" size={18} />}
      </button>
    </div>
  );
}
