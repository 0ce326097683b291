// "Уведомления": the notification mode and sound, quiet mode by hand and by schedule,
// reminders of unread messages, and the rooms without sound.
import { useEffect, useState } from "react";
import { call } from "../../bridge/host";
import { useStore } from "../../kit/store";
import type { RoomView } from "../../frame/rooms";
import { sounds } from "../../prefs/sounds";
import { Check, Choices, Group, Hint, Select } from "../fields";
import { fieldToMinutes, minutesToField, mutedEndText, quietByHand, quietLengths, quietLine, quietUntilFor } from "../quiet";
import { saveSettings, settingsScreen } from "../store";
import type { AppSettings } from "../types";
import type { SectionProps } from "../sections";

const remindEvery = [1, 2, 5, 10, 15, 30, 60];
const remindTimes = [1, 2, 3, 5, 10];

/** The current time, moved on every half minute so time-dependent lines stay true. */
function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 30000);
    return () => clearInterval(t);
  }, []);
  return now;
}

function TimeField({ label, value, disabled, onChange }: { label: string; value: number | undefined; disabled: boolean; onChange: (m: number) => void }) {
  return (
    <label className="settings-time">
      <span>{label}</span>
      <input
        type="time"
        aria-label={label}
        value={minutesToField(value)}
        disabled={disabled}
        onChange={(e) => {
          const m = fieldToMinutes(e.target.value);
          if (m !== undefined) onChange(m);
        }}
      />
    </label>
  );
}

function Quiet({ s }: { s: AppSettings }) {
  const now = useNow();
  const [pick, setPick] = useState("");
  const running = quietByHand(s, now);
  const save = (p: Partial<AppSettings>) => void saveSettings(p);
  return (
    <Group title="Тихий режим">
      <p className="settings-live" aria-live="polite">
        {quietLine(s, now)}
      </p>
      <div className="settings-row">
        <Select
          label="Включить тихий режим"
          hideLabel
          value={pick}
          options={[{ value: "", label: "Включить…", disabled: true }, ...quietLengths.map((q) => ({ value: String(q.minutes), label: q.label }))]}
          onChange={(v) => {
            setPick("");
            if (v === "") return;
            save({ quietUntil: quietUntilFor(Number(v), Date.now()) });
          }}
        />
        {running && (
          <button type="button" className="btn secondary" onClick={() => save({ quietUntil: 0 })}>
            Выключить
          </button>
        )}
      </div>
      <Check label="Каждый день по расписанию" checked={!!s.quietHours} onChange={(v) => save({ quietHours: v })} />
      <div className="settings-row">
        <TimeField label="с" value={s.quietFrom} disabled={!s.quietHours} onChange={(m) => save({ quietFrom: m })} />
        <TimeField label="до" value={s.quietTo} disabled={!s.quietHours} onChange={(m) => save({ quietTo: m })} />
      </div>
      <Check label="Пропускать упоминания и ответы мне" checked={!!s.quietMentions} onChange={(v) => save({ quietMentions: v })} />
      <Hint>
        В тихом режиме уведомления и звук не приходят; когда он кончается, о пришедшем за это время приходит по одному уведомлению на комнату. У комнаты могут быть свои тихие часы — в её меню. Только на этом устройстве.
      </Hint>
    </Group>
  );
}

function Reminders({ s }: { s: AppSettings }) {
  const off = !s.remind;
  return (
    <Group title="Напоминания">
      <Check label="Напоминать о непрочитанном" checked={!!s.remind} onChange={(v) => void saveSettings({ remind: v })} />
      <div className="settings-row">
        <Select
          label="каждые"
          value={String(s.remindEvery ?? 5)}
          disabled={off}
          options={remindEvery.map((m) => ({ value: String(m), label: m + " мин." }))}
          onChange={(v) => void saveSettings({ remindEvery: Number(v) })}
        />
        <Select
          label="до"
          value={String(s.remindTimes ?? 3)}
          disabled={off}
          options={remindTimes.map((n) => ({ value: String(n), label: n + " раз" }))}
          onChange={(v) => void saveSettings({ remindTimes: Number(v) })}
        />
      </div>
      <Hint>
        Если сообщение осталось непрочитанным, Velmora повторяет уведомление через выбранное время, но не больше указанного числа раз. Напоминания кончаются, когда комнату прочитали здесь или на телефоне, ждут, пока окно Velmora впереди, и молчат в тихие часы. У каждой комнаты их можно выключить в её меню.
      </Hint>
    </Group>
  );
}

function MutedRooms({ rooms }: { rooms: RoomView[] }) {
  const now = useNow();
  const [pick, setPick] = useState("");
  const muted = rooms.filter((r) => r.muted);
  const candidates = rooms.filter((r) => !r.muted && !r.archived);
  const setMuted = (id: number, on: boolean) => call("App", "SetMuted", id, on).catch((e) => settingsScreen.fail(e));
  return (
    <Group title="Комнаты без звука">
      {muted.length ? (
        <ul className="settings-list">
          {muted.map((r) => (
            <li key={r.id}>
              <span className="settings-list-main">
                <strong>{r.name}</strong>
                <span className="muted">{mutedEndText(r.mutedUntil, now)}</span>
              </span>
              <button type="button" className="btn secondary sm" onClick={() => void setMuted(r.id, false)}>
                Включить уведомления
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <Hint>Нет. Выключить уведомления комнаты можно и в её меню в списке (правая кнопка мыши) или в карточке комнаты.</Hint>
      )}
      {candidates.length > 0 && (
        <div className="settings-row">
          <Select
            label="Комната, которую выключить"
            hideLabel
            value={pick}
            options={[{ value: "", label: "Выберите комнату…", disabled: true }, ...candidates.map((r) => ({ value: String(r.id), label: r.name }))]}
            onChange={setPick}
          />
          <button
            type="button"
            className="btn secondary"
            disabled={pick === ""}
            onClick={() => {
              const id = Number(pick);
              setPick("");
              void setMuted(id, true);
            }}
          >
            Без звука
          </button>
        </div>
      )}
    </Group>
  );
}

export function NotificationsSection({ rooms }: SectionProps) {
  const s = useStore(settingsScreen.store).s;
  if (!s) return null;
  return (
    <div className="settings-section">
      <Group title="Показывать">
        <Choices
          label="Показывать"
          value={s.notify ?? "all"}
          choices={[
            { value: "all", label: "Все сообщения" },
            { value: "mentions", label: "Только упоминания" },
            { value: "off", label: "Выключены" },
          ]}
          onChoose={(v) => void saveSettings({ notify: v })}
        />
        <Hint>
          Общий режим для ваших устройств: его же меняют <code>velmora settings</code> и телефон. Текст сообщения в уведомление не попадает, пока его не включить в разделе «Общие».
        </Hint>
      </Group>
      <Group title="Звук">
        <Select
          label="Звук уведомления"
          value={sounds.some((x) => x.name === s.notifySound) ? String(s.notifySound) : "chime"}
          options={sounds.map((x) => ({ value: x.name, label: x.label }))}
          onChange={(v) => void saveSettings({ notifySound: v })}
        />
        <Check
          label="Ответы на мои сообщения считать упоминанием"
          checked={!!s.notifyReplies}
          onChange={(v) => void saveSettings({ notifyReplies: v })}
          hint="Тогда об ответе вам приходит уведомление и в комнатах, где включены «только упоминания». Только на этом устройстве."
        />
      </Group>
      <Quiet s={s} />
      <Reminders s={s} />
      <MutedRooms rooms={rooms} />
    </div>
  );
}
