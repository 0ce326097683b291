// The administration screens' word tables and formats: roles, confirmations, disappearing-message
// and invite-validity choices, invite states, audit actions, dates, sizes, uptime and shares.

export const roleLabels: Record<string, string> = {
  owner: "владелец",
  admin: "админ",
  member: "участник",
  agent: "агент",
};

export const roleLabel = (role: string): string => roleLabels[role] ?? role;

export const confirmationLabels: Record<string, string> = {
  invite: "подтверждено приглашением",
  code: "сверено по коду",
};

/** Disappearing messages, in seconds; shared with the room information panel. */
export const retentionChoices: { secs: number; label: string }[] = [
  { secs: 0, label: "Выключены" },
  { secs: 3600, label: "1 час" },
  { secs: 28800, label: "8 часов" },
  { secs: 86400, label: "1 день" },
  { secs: 604800, label: "7 дней" },
  { secs: 2592000, label: "30 дней" },
];

/** A retention's name: the list's label in lower case, else whole days, whole hours or minutes. */
export function retentionLabel(secs: number): string {
  const known = retentionChoices.find((c) => c.secs === secs);
  if (known) return known.label.toLocaleLowerCase("ru");
  if (secs > 0 && secs % 86400 === 0) return `${secs / 86400} дн.`;
  if (secs > 0 && secs % 3600 === 0) return `${secs / 3600} ч`;
  return `${Math.round(secs / 60)} мин.`;
}

export const inviteHours: { hours: number; label: string }[] = [
  { hours: 1, label: "1 час" },
  { hours: 24, label: "1 день" },
  { hours: 168, label: "7 дней" },
  { hours: 720, label: "30 дней" },
];

export const inviteStateLabels: Record<string, string> = {
  waiting: "ждёт",
  used: "использовано",
  revoked: "отозвано",
  expired: "истекло",
};

export const auditActionLabels: Record<string, string> = {
  "user.role": "смена роли",
  "user.block": "блокировка",
  "user.unblock": "разблокировка",
  "user.reset": "сброс устройств",
  "user.quota": "квота",
  "device.invite": "ссылка для своего устройства",
  "device.revoke": "отзыв устройства",
  "invite.create": "приглашение создано",
  "invite.revoke": "приглашение отозвано",
  "room.create": "комната создана",
  "room.add": "участник добавлен",
  "room.remove": "участник убран",
  "room.update": "настройки комнаты",
  "room.clear": "очистка комнаты",
  settings: "настройки сервера",
  "storage.evict": "очистка при переполнении",
  "storage.relieve": "освобождение места",
  "panic.pin": "тревожный PIN задан",
  "panic.badpin": "неверный тревожный PIN",
  "panic.server": "«Тревога: сервер»",
  "panic.all": "«Тревога: всё»",
  "panic.deadhand": "«Мёртвая рука»",
};

export const auditActionLabel = (action: string): string => auditActionLabels[action] ?? action;

export { dateTime } from "../kit/dateTime";

const MiB = 1048576;
const GiB = 1073741824;

/** Whole KB below 1 MiB, MB with one decimal below 1 GiB, else GB with two. */
export function serverSize(bytes: number): string {
  if (bytes < MiB) return `${Math.round(bytes / 1024)} КБ`;
  if (bytes < GiB) return `${(bytes / MiB).toFixed(1)} МБ`;
  return `${(bytes / GiB).toFixed(2)} ГБ`;
}

/** Days and hours from a day up, hours and minutes from an hour up, else minutes; rounded down. */
export function uptimeText(secs: number): string {
  const s = Math.max(0, Math.floor(secs));
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (days > 0) return `${days} дн. ${hours} ч`;
  if (s >= 3600) return `${Math.floor(s / 3600)} ч ${minutes} мин.`;
  return `${Math.floor(s / 60)} мин.`;
}

/** A whole percent, or "—" when the total is 0. */
export function shareText(part: number, total: number): string {
  if (!total) return "—";
  return `${Math.round((part / total) * 100)}%`;
}
