// The plainer player for audio files that are not voice messages: play, name, a position slider,
// position, duration and size, and a speed button of its own (not saved).
import { useState } from "react";
import type { FileView } from "../conversation/types";
import { Icon } from "../kit/controls";
import { sizeText } from "../kit/format";
import { durationText, nextSpeed, speedText } from "./timeText";
import { usePlayback } from "./usePlayback";

export function AudioPlayer({ line, file, warn }: { line: number; file: FileView; warn?: (text: string) => void }) {
  const [speed, setSpeed] = useState(1);
  const p = usePlayback({ line, cached: !!file.cached, fileDuration: file.duration ?? 0, voiceMessage: false, speed, warn });
  const known = Number.isFinite(p.duration) && p.duration > 0;
  const label = p.playing ? "Пауза" : p.loading ? "Загружается" : "Слушать";
  return (
    <div className="audio-player" role="group" aria-label={"Аудио «" + file.name + "»"}>
      {p.element && <audio {...p.element} />}
      <button
        type="button"
        className="voice-play"
        aria-label={label}
        title={label}
        aria-busy={p.loading || undefined}
      disabled={!p.playable}
        onClick={(e) => {
          e.stopPropagation();
          if (p.playing) p.pause();
          else p.play();
        }}
      >
        <Icon name={p.loading ? "download" : p.playing ? "pause" : "play"} size={18} />
      </button>
      <div className="audio-main">
        <div className="audio-name">
          <Icon name="music" size={14} />
          <span title={file.name}>{file.name}</span>
        </div>
        <input
          type="range"
          className="audio-seek"
          aria-label="Позиция"
          min={0}
          max={known ? p.duration : 0}
          step={0.1}
          value={Math.min(p.position, known ? p.duration : 0)}
          disabled={!p.cached || !known}
          onClick={(e) => e.stopPropagation()}
          onChange={(e) => p.seek(Number(e.target.value))}
        />
        <div className={"audio-time" + (p.error ? " error" : "")}>
          {p.error ? "Окно не проигрывает этот формат, сохраните файл" : durationText(p.position) + " / " + durationText(p.duration) + " · " + sizeText(file.size)}
        </div>
      </div>
      <button
        type="button"
        className="voice-speed"
        aria-label={"Скорость " + speedText(speed) + ", нажмите, чтобы изменить"}
        onClick={(e) => {
          e.stopPropagation();
          setSpeed(nextSpeed(speed));
        }}
      >
        {speedText(speed)}
      </button>
    </div>
  );
}
