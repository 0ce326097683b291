// The room panel's notification settings of this device: mute, mode, sound with preview, quiet
// hours with own times, and reminders; all but the mute wait while the room is muted.
import { useEffect, useRef } from "react";
import { playSound } from "../prefs/sounds";
import { can, muteFor, setMuted, setRoomNotify, setRoomQuiet, setRoomRemind, setRoomSound } from "./ops";
import { MUTES, NOTIFY_MODES, QUIET_MODES, REMIND_EVERY, REMIND_MODES, REMIND_TIMES, SOUNDS, type Choice } from "./tables";
import { hhmm, minutesOf, mutedText } from "./text";
import type { PanelRoom } from "./types";
import type { Run } from "./useRunner";

function Select<T extends string | number>({ label, value, choices, disabled, onChange }: { label: string; value: T; choices: Choice<T>[]; disabled?: boolean; onChange: (v: T) => void }) {
  return (
    <label className="field panel-field">
      <span>{label}</span>
      <select
        aria-label={label}
        value={String(value)}
        disabled={disabled}
        onChange={(e) => {
          const c = choices.find((x) => String(x.value) === e.target.value);
          if (c) onChange(c.value);
        }}
      >
        {choices.map((c) => (
          <option key={String(c.value)} value={String(c.value)}>{c.label}</option>
        ))}
      </select>
    </label>
  );
}

export function NotifySection({ room, busy, run, focus }: { room: PanelRoom; busy: boolean; run: Run; focus?: string }) {
  const ref = useRef<HTMLElement>(null);
  const focused = useRef(false);
  useEffect(() => {
    if (focus === "notify" && !focused.current) {
      focused.current = true;
      ref.current?.scrollIntoView({ block: "start" });
      ref.current?.querySelector<HTMLElement>("select")?.focus();
    }
  }, [focus]);

  const id = room.id;
  const muted = room.muted;
  const off = muted || room.notify === "off";
  const from = room.quietFrom || 1380;
  const to = room.quietTo || 480;
  const every = room.remindEvery ?? 0;
  const times = room.remindTimes ?? 0;
  const muteChoices: Choice<string>[] = [
    { value: "no", label: "нет" },
    ...(muted ? [{ value: "now", label: mutedText(room.mutedUntil) }] : []),
    ...MUTES.map((m) => ({ value: "m" + m.value, label: m.label })),
  ];

  return (
    <section ref={ref} className="panel-section" aria-labelledby={`notify-${id}`} data-section="notify">
      <h3 id={`notify-${id}`}>Уведомления</h3>
      <label className="field panel-field">
        <span>Без звука</span>
        <select
          aria-label="Без звука"
          value={muted ? "now" : "no"}
          disabled={busy}
          onChange={(e) => {
            const v = e.target.value;
            if (v === "no") void run(() => setMuted(id, false));
            else if (v.startsWith("m")) void run(() => muteFor(id, Number(v.slice(1))));
          }}
        >
          {muteChoices.map((c) => (
            <option key={c.value} value={c.value} disabled={c.value === "now"}>{c.label}</option>
          ))}
        </select>
      </label>
      <Select label="Уведомлять" value={room.notify ?? ""} choices={NOTIFY_MODES} disabled={busy || muted} onChange={(v) => void run(() => setRoomNotify(id, v))} />
      <div className="panel-row">
        <Select
          label="Звук"
          value={room.sound ?? ""}
          choices={SOUNDS}
          disabled={busy || off}
          onChange={(v) => {
            if (v && v !== "off") playSound(v);
            void run(() => setRoomSound(id, v));
          }}
        />
        <button
          type="button"
          className="btn sm secondary"
          disabled={off}
          onClick={() => playSound(room.sound && room.sound !== "off" ? room.sound : "chime")}
        >
          Прослушать
        </button>
      </div>
      {can("SetRoomQuiet") && (
        <>
          <Select label="Тихие часы" value={room.quiet ?? ""} choices={QUIET_MODES} disabled={busy || off} onChange={(v) => void run(() => setRoomQuiet(id, v, from, to))} />
          {room.quiet === "own" && (
            <div className="panel-row">
              <label className="field panel-field">
                <span>с</span>
                <input type="time" aria-label="с" value={hhmm(from)} disabled={busy || off} onChange={(e) => e.target.value && void run(() => setRoomQuiet(id, "own", minutesOf(e.target.value), to))} />
              </label>
              <label className="field panel-field">
                <span>до</span>
                <input type="time" aria-label="до" value={hhmm(to)} disabled={busy || off} onChange={(e) => e.target.value && void run(() => setRoomQuiet(id, "own", from, minutesOf(e.target.value)))} />
              </label>
            </div>
          )}
        </>
      )}
      {can("SetRoomRemind") && (
        <>
          <Select label="Напоминать" value={room.remind ?? ""} choices={REMIND_MODES} disabled={busy || off} onChange={(v) => void run(() => setRoomRemind(id, v, 0, 0))} />
          {room.remind === "on" && (
            <div className="panel-row">
              <Select label="каждые" value={every} choices={REMIND_EVERY} disabled={busy || off} onChange={(v) => void run(() => setRoomRemind(id, "on", v, times))} />
              <Select label="до" value={times} choices={REMIND_TIMES} disabled={busy || off} onChange={(v) => void run(() => setRoomRemind(id, "on", every, v))} />
            </div>
          )}
        </>
      )}
      <p className="panel-hint">
        Только на этом устройстве. Свой звук комнаты звучит, даже когда звук в настройках выключен; «Без звука» оставляет уведомления, но тихие. В тихие
        часы уведомления приходят без звука. Текст сообщения никогда не попадает в системное уведомление.
      </p>
    </section>
  );
}
