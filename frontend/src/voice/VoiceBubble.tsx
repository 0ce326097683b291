// A voice message: play button, the 48-bar wave as a position slider, the time, the speed button,
// the unheard dot, and the transcript in the bubble's place when the user chose to see it.
import { useEffect, useMemo, useRef } from "react";
import type { FileView, TranscriptView } from "../conversation/types";
import { Icon } from "../kit/controls";
import { useStore } from "../kit/store";
import { transcriptNote } from "./transcriptNote";
import { durationText, speedText } from "./timeText";
import { usePlayback } from "./usePlayback";
import { voice } from "./store";
import { WaveStrip } from "./WaveStrip";
import { resample } from "./wave";

export interface VoiceBubbleProps {
  line: number;
  file: FileView;
  own: boolean;
  transcript?: TranscriptView;
  warn?: (text: string) => void;
}

/** The line after this one in the list, when it holds a voice message. */
function nextVoiceLine(from: Element | null): number {
  const row = from?.closest("[data-line-id]");
  if (!row) return 0;
  const all = [...document.querySelectorAll("[data-line-id]")];
  const next = all[all.indexOf(row) + 1];
  const v = next?.querySelector("[data-voice-line]")?.getAttribute("data-voice-line");
  return v ? Number(v) : 0;
}

export function VoiceBubble({ line, file, own, transcript, warn }: VoiceBubbleProps) {
  useEffect(() => voice.start(), []);
  const vs = useStore(voice.state);
  const root = useRef<HTMLDivElement>(null);
  const speed = vs.settings?.speed ?? 1;
  const p = usePlayback({
    line,
    cached: !!file.cached,
    fileDuration: file.duration ?? 0,
    voiceMessage: true,
    speed,
    warn,
    onPlayed: () => voice.markPlayed(line),
    onEnded: () => {
      const next = nextVoiceLine(root.current);
      if (next) voice.setAutoplay(next);
    },
  });
  const bars = useMemo(() => resample(file.wave ?? []), [file.wave]);

  useEffect(() => {
    if (vs.autoplay === line) {
      voice.setAutoplay(0);
      p.play();
    }
  }, [vs.autoplay, line, p.play]);

  const dur = p.duration;
  const progress = dur > 0 ? p.position / dur : 0;
  const busy = vs.busy.has(line);
  const showText = !!transcript?.text && vs.shown.has(line);
  const unheard = !own && !vs.played.has(line);
  const playLabel = p.playing ? "Пауза" : p.loading ? "Загружается" : "Слушать";
  const toggle = () => (p.playing ? p.pause() : p.play());
  const playButton = (small: boolean) => (
    <button
      type="button"
      className={"voice-play" + (small ? " small" : "")}
      aria-label={playLabel}
      title={playLabel}
      aria-busy={p.loading || undefined}
      disabled={!p.playable}
      onClick={(e) => {
        e.stopPropagation();
        toggle();
      }}
    >
      <Icon name={p.loading ? "download" : p.playing ? "pause" : "play"} size={small ? 14 : 18} />
    </button>
  );
  const audio = p.element && <audio {...p.element} />;

  if (showText)
    return (
      <div ref={root} className="voice-bubble transcript" data-voice-line={line} role="group" aria-label={"Голосовое сообщение, " + durationText(dur)}>
        {audio}
        <div className="voice-transcript-head">
          {playButton(true)}
          <span>{"🎤 " + durationText(dur) + " · расшифровка"}</span>
          <button type="button" className="link-btn" onClick={(e) => { e.stopPropagation(); voice.showTranscript(line, false); }}>
            показать голосовое
          </button>
        </div>
        <div className="voice-transcript-text">{transcript!.text}</div>
        {transcriptNote(transcript!) && <div className="voice-transcript-note">{transcriptNote(transcript!)}</div>}
      </div>
    );

  const timeText = p.error
    ? "Окно не проигрывает эту запись, сохраните файл"
    : !p.playing && p.position === 0
      ? durationText(dur)
      : durationText(p.position) + " / " + durationText(dur);
  return (
    <div ref={root} className="voice-bubble" data-voice-line={line} role="group" aria-label={"Голосовое сообщение, " + durationText(dur)}>
      {audio}
      {playButton(false)}
      <div className="voice-main">
        <WaveStrip
          values={bars}
          progress={progress}
          label="Позиция в голосовом"
          valueText={durationText(p.position) + " из " + durationText(dur)}
          disabled={!(dur > 0)}
          onSeek={(f) => p.seek(f * dur)}
          onKey={(k) => {
            const step = k === "ArrowRight" || k === "ArrowUp" ? 5 : k === "ArrowLeft" || k === "ArrowDown" ? -5 : 0;
            if (!step) return false;
            p.seek(p.position + step);
            return true;
          }}
        />
        <div className="voice-info">
          <span className={"voice-time" + (p.error ? " error" : "")}>{timeText}</span>
          {unheard && <span className="voice-unheard" title="Не прослушано" aria-label="Не прослушано" />}
          {busy && <span className="voice-busy">Расшифровываю…</span>}
        </div>
      </div>
      <button
        type="button"
        className="voice-speed"
        aria-label={"Скорость " + speedText(speed) + ", нажмите, чтобы изменить"}
        onClick={(e) => {
          e.stopPropagation();
          voice.stepSpeed();
        }}
      >
        {speedText(speed)}
      </button>
      {transcript?.text && (
        <button type="button" className="voice-aa" title="Показать расшифровку" aria-label="Показать расшифровку" onClick={(e) => { e.stopPropagation(); voice.showTranscript(line, true); }}>
          Аа
        </button>
      )}
    </div>
  );
}
