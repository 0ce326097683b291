// The device setup panel: a list per kind, the microphone meter, the speaker test and the camera
// picture. In preview mode it opens a stream of its own, which the call layer may take for the call;
// in call mode it shows the call's stream and switches devices in the running call.
import { useEffect, useImperativeHandle, useRef, useState } from "react";
import { useStore } from "../kit/store";
import { platformStore } from "../startup/layout";
import { deviceStore, kindName, mediaErrorText, outputSelectable, type MediaKind } from "./devices";
import { audioConstraints, videoConstraints } from "./media";
import { stopStream } from "./controller";

export interface DeviceSetupHandle {
  /** Hands the preview stream over; the panel no longer meters or stops it. */
  take(): MediaStream | null;
}

export interface DeviceSetupProps {
  mode?: "preview" | "call";
  video: boolean;
  /** Call mode: the call's local stream and the switch of a device in the running call. */
  stream?: MediaStream | null;
  onSwitch?: (kind: MediaKind, id: string) => Promise<void>;
  handle?: React.Ref<DeviceSetupHandle>;
}

const gum = (c: MediaStreamConstraints) => navigator.mediaDevices.getUserMedia(c);

export function DeviceSetup({ mode = "preview", video, stream: callStream, onSwitch, handle }: DeviceSetupProps) {
  const store = deviceStore();
  const dev = useStore(store.state);
  const platform = useStore(platformStore);
  const [own, setOwn] = useState<MediaStream | null>(null);
  const [rev, setRev] = useState(0);
  const [error, setError] = useState("");
  const ownRef = useRef<MediaStream | null>(null);
  const taken = useRef(false);
  const alive = useRef(true);
  const stream = mode === "call" ? (callStream ?? null) : own;

  useImperativeHandle(handle, () => ({
    take() {
      taken.current = true;
      const s = ownRef.current;
      ownRef.current = null;
      setOwn(null);
      return s;
    },
  }));

  const keep = (s: MediaStream | null) => {
    ownRef.current = s;
    setOwn(s);
    setRev((r) => r + 1);
  };

  useEffect(() => {
    alive.current = true;
    taken.current = false;
    const unwatch = store.watch();
    void store.load();
    if (mode === "preview") void openPreview();
    return () => {
      alive.current = false;
      unwatch();
      if (!taken.current) stopStream(ownRef.current);
      ownRef.current = null;
    };
    // The panel opens once per mode and video choice; the parent rebuilds it when they change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  async function openPreview(): Promise<void> {
    const audio = audioConstraints(store.effective("audioinput"));
    let s: MediaStream | null = null;
    try {
      s = await gum({ audio, video: video ? videoConstraints(store.effective("videoinput")) : false });
    } catch (e) {
      if (video) {
        try {
          s = await gum({ audio });
          setError("Камера: " + mediaErrorText(e, platform));
        } catch (e2) {
          setError(mediaErrorText(e2, platform));
        }
      } else setError(mediaErrorText(e, platform));
    }
    if (!alive.current || taken.current) {
      stopStream(s);
      return;
    }
    if (s) keep(s);
    await store.enumerate();
  }

  async function change(kind: MediaKind, id: string): Promise<void> {
    setError("");
    try {
      if (mode === "call") {
        if (onSwitch) await onSwitch(kind, id);
        else await store.choose(kind, id);
        return;
      }
      await store.choose(kind, id);
      if (kind === "audiooutput") return;
      const cur = ownRef.current;
      if (!cur) {
        await openPreview();
        return;
      }
      const trackKind = kind === "audioinput" ? "audio" : "video";
      const old = cur.getTracks().find((t) => t.kind === trackKind);
      const ask = () => gum(trackKind === "audio" ? { audio: audioConstraints(store.effective(kind)) } : { video: videoConstraints(store.effective(kind)) });
      if (trackKind === "video" && old) {
        // A camera may be held by one program only: let go of the old one first.
        old.stop();
        cur.removeTrack(old);
      }
      const got = await ask();
      const track = got.getTracks().find((t) => t.kind === trackKind);
      if (!alive.current || taken.current || !track) {
        stopStream(got);
        return;
      }
      if (old && trackKind === "audio") {
        cur.removeTrack(old);
        old.stop();
      }
      cur.addTrack(track);
      setRev((r) => r + 1);
    } catch (e) {
      setError(`${kindName[kind]}: ${mediaErrorText(e, platform)}`);
    }
  }

  const outputs = outputSelectable();
  const hasVideo = !!stream && stream.getVideoTracks().length > 0;
  const kinds: MediaKind[] = ["audioinput"];
  if (outputs) kinds.push("audiooutput");
  if (video && (mode === "preview" || hasVideo)) kinds.push("videoinput");

  return (
    <div className="call-setup" data-rev={rev}>
      {mode === "preview" && video && <CameraPicture stream={stream} rev={rev} />}
      {kinds.map((kind) => {
        const list = dev.list[kind];
        const value = store.effective(kind);
        return (
          <div key={kind} className="call-setup-row">
            <label className="field">
              <span>{kindName[kind]}</span>
              <select value={value} onChange={(e) => void change(kind, e.target.value)}>
                <option value="">Системный по умолчанию</option>
                {list.map((d, i) => (
                  <option key={d.id} value={d.id}>
                    {d.label || `${kindName[kind]} ${i + 1}`}
                  </option>
                ))}
              </select>
            </label>
            {store.missing(kind) && <p className="call-hint">Выбранное устройство не подключено, используется системное.</p>}
            {kind === "audioinput" && <LevelMeter stream={stream} rev={rev} />}
            {kind === "audiooutput" && <ToneTest onError={(e) => setError("Динамики: " + mediaErrorText(e, platform))} />}
          </div>
        );
      })}
      {!outputs && <p className="call-hint">Звук идёт на устройство вывода, выбранное в системе.</p>}
      {mode === "preview" && dev.loaded && !dev.labelled && !stream && !error && <p className="call-hint">Названия устройств появятся после разрешения доступа.</p>}
      {(error || dev.error) && (
        <p className="form-error" role="alert">
          {error || dev.error}
        </p>
      )}
    </div>
  );
}

function CameraPicture({ stream, rev }: { stream: MediaStream | null; rev: number }) {
  const ref = useRef<HTMLVideoElement>(null);
  const has = !!stream && stream.getVideoTracks().length > 0;
  useEffect(() => {
    if (ref.current && ref.current.srcObject !== stream) ref.current.srcObject = stream;
  }, [stream, rev, has]);
  if (!stream) return <div className="call-setup-camera empty">Открываем устройства…</div>;
  if (!has) return <div className="call-setup-camera empty">Камера выключена или недоступна</div>;
  return <video ref={ref} className="call-setup-camera" autoPlay playsInline muted aria-label="Камера" />;
}

/** The microphone's level: RMS of an analyser's samples times 5, capped at 1, falling no faster than 0.85 a frame. */
function LevelMeter({ stream, rev }: { stream: MediaStream | null; rev: number }) {
  const [level, setLevel] = useState(0);
  const track = stream?.getAudioTracks()[0];
  useEffect(() => {
    if (!track || typeof AudioContext === "undefined") return;
    const ctx = new AudioContext();
    const src = ctx.createMediaStreamSource(new MediaStream([track]));
    const an = ctx.createAnalyser();
    an.fftSize = 512;
    src.connect(an);
    const buf = new Float32Array(an.fftSize);
    let prev = 0;
    let frame = 0;
    const step = () => {
      an.getFloatTimeDomainData(buf);
      let sum = 0;
      for (const x of buf) sum += x * x;
      const v = Math.max(Math.min(1, Math.sqrt(sum / buf.length) * 5), prev * 0.85);
      prev = v;
      setLevel(v);
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => {
      cancelAnimationFrame(frame);
      src.disconnect();
      void ctx.close();
    };
  }, [track, rev]);
  if (!track) return <p className="call-hint">Микрофон не открыт.</p>;
  const pct = Math.round(level * 100);
  return (
    <div className="call-meter" role="meter" aria-label="Уровень микрофона" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
      <span style={{ width: `${pct}%` }} />
    </div>
  );
}

/** Two tones, 660 Hz then 880 Hz, on the chosen output. */
function ToneTest({ onError }: { onError: (e: unknown) => void }) {
  const [busy, setBusy] = useState(false);
  const play = async () => {
    setBusy(true);
    setTimeout(() => setBusy(false), 700);
    try {
      const ctx = new AudioContext() as AudioContext & { setSinkId?: (id: string) => Promise<void> };
      const sink = deviceStore().effective("audiooutput");
      if (sink && ctx.setSinkId) await ctx.setSinkId(sink);
      const t0 = ctx.currentTime + 0.02;
      [660, 880].forEach((hz, i) => {
        const at = t0 + i * 0.3;
        const osc = ctx.createOscillator();
        const g = ctx.createGain();
        osc.frequency.value = hz;
        g.gain.setValueAtTime(0.0001, at);
        g.gain.exponentialRampToValueAtTime(0.2, at + 0.03);
        g.gain.exponentialRampToValueAtTime(0.0001, at + 0.28);
        osc.connect(g).connect(ctx.destination);
        osc.start(at);
        osc.stop(at + 0.28);
      });
      setTimeout(() => void ctx.close(), 1000);
    } catch (e) {
      onError(e);
    }
  };
  return (
    <button type="button" className="btn sm secondary" disabled={busy} onClick={() => void play()}>
      {busy ? "Звучит…" : "Проверить звук"}
    </button>
  );
}
