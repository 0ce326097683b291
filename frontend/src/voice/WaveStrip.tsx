// A row of loudness bars. With a seek handler it is a slider: a press or drag seeks to the
// pointer's place, arrow keys step by one hundredth, Home and End go to the ends.
import type { KeyboardEvent, PointerEvent } from "react";
import { barHeight, barPlayed, waveKeyValue } from "./wave";

export interface WaveStripProps {
  values: readonly number[];
  /** 0..1 */
  progress: number;
  onSeek?: (fraction: number) => void;
  /** Keys handled by the owner instead (the bubble steps 5 s); return true when taken. */
  onKey?: (key: string) => boolean;
  disabled?: boolean;
  label?: string;
  valueText?: string;
  className?: string;
}

export function WaveStrip({ values, progress, onSeek, onKey, disabled, label, valueText, className }: WaveStripProps) {
  const bars = values.map((v, i) => (
    <span key={i} className={"wave-bar" + (barPlayed(i, values.length, progress) ? " played" : "")} style={{ height: barHeight(v) + "%" }} />
  ));
  if (!onSeek)
    return (
      <span className={"wave-strip " + (className ?? "")} aria-hidden="true">
        {bars}
      </span>
    );
  const value = Math.round(Math.min(1, Math.max(0, progress)) * 100);
  const at = (e: PointerEvent<HTMLSpanElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    if (r.width > 0) onSeek(Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)));
  };
  return (
    <span
      className={"wave-strip seekable " + (className ?? "")}
      role="slider"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={value}
      aria-valuetext={valueText}
      aria-disabled={disabled || undefined}
      tabIndex={disabled ? -1 : 0}
      onPointerDown={(e) => {
        if (disabled || e.button !== 0) return;
        e.stopPropagation();
        e.currentTarget.setPointerCapture?.(e.pointerId);
        at(e);
      }}
      onPointerMove={(e) => {
        if (!disabled && e.buttons & 1) at(e);
      }}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e: KeyboardEvent<HTMLSpanElement>) => {
        if (disabled) return;
        if (onKey?.(e.key)) {
          e.preventDefault();
          return;
        }
        const v = waveKeyValue(e.key, value);
        if (v === undefined) return;
        e.preventDefault();
        onSeek(v / 100);
      }}
    >
      {bars}
    </span>
  );
}
