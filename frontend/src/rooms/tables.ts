// The choices of the room panel and the room menu: mutes, notification modes, sounds, quiet hours,
// reminders, disappearing messages and the chat-bot modes, each as (value, label).
import { sounds } from "../prefs/sounds";

export interface Choice<T> {
  value: T;
  label: string;
}

export const MUTES: Choice<number>[] = [
  { value: 60, label: "на 1 час" },
  { value: 480, label: "на 8 часов" },
  { value: 1440, label: "на 1 день" },
  { value: 10080, label: "на 7 дней" },
  { value: 0, label: "пока не включу" },
];

export const NOTIFY_MODES: Choice<string>[] = [
  { value: "", label: "Как в настройках" },
  { value: "all", label: "Обо всех сообщениях" },
  { value: "mentions", label: "Только об упоминаниях" },
  { value: "off", label: "Не уведомлять" },
];

export const SOUNDS: Choice<string>[] = [
  { value: "", label: "Как в настройках" },
  { value: "off", label: "Без звука" },
  ...sounds.map((s) => ({ value: s.name as string, label: s.label as string })),
];

export const QUIET_MODES: Choice<string>[] = [
  { value: "", label: "Как в настройках" },
  { value: "own", label: "Свои часы" },
  { value: "off", label: "Нет, в любое время" },
];

export const REMIND_MODES: Choice<string>[] = [
  { value: "", label: "Как в настройках" },
  { value: "on", label: "Да" },
  { value: "off", label: "Нет" },
];

export const REMIND_EVERY: Choice<number>[] = [
  ...[1, 2, 5, 10, 15, 30, 60].map((n) => ({ value: n, label: `${n} мин.` })),
  { value: 0, label: "как в настройках" },
];

export const REMIND_TIMES: Choice<number>[] = [
  ...[1, 2, 3, 5, 10].map((n) => ({ value: n, label: `${n} раз` })),
  { value: 0, label: "как в настройках" },
];

export const RETENTIONS: Choice<number>[] = [
  { value: 0, label: "Выключены" },
  { value: 3600, label: "1 час" },
  { value: 28800, label: "8 часов" },
  { value: 86400, label: "1 день" },
  { value: 604800, label: "7 дней" },
  { value: 2592000, label: "30 дней" },
];

export const BOT_MODES: Choice<string>[] = [
  { value: "off", label: "Выключен" },
  { value: "mentions", label: "Только обращения" },
  { value: "recent", label: "Последние сообщения" },
];
