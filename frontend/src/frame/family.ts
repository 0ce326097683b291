// The frame's family word tables: invite states, red and yellow flags, boot-loader states, update
// channels and results, and the seven phone checks, as the phone health card shows them.

export const FAMILY_STATES: Record<string, string> = {
  waiting: "ссылку ещё не открыли",
  pending: "вход выполнен, ждём подтверждения",
  confirmed: "подтверждено приглашением",
  code: "сверено по коду",
  mismatch: "ключ не совпадает с приглашением",
  unconfirmed: "не подтверждено, сверьте код",
  expired: "приглашение истекло",
};

export const FAMILY_FLAGS: Record<string, string> = {
  notifications: "выключены уведомления",
  fullScreen: "звонки не на весь экран",
  battery: "батарея ограничивает Velmora",
  camera: "нет доступа к камере",
  microphone: "нет доступа к микрофону",
  update: "обновление не ставится",
  storage: "мало места на телефоне",
  stale: "телефон три дня не присылал отчёт",
  screenLock: "на телефоне нет кода блокировки",
  autostart: "автозапуск не проверен",
  bootloader: "загрузчик телефона разблокирован",
  patch: "Android больше года без обновлений безопасности",
};

export const BOOTLOADER_STATES: Record<string, string> = {
  locked: "заблокирован",
  unlocked: "разблокирован: систему телефона можно подменить",
  custom: "не заводская система",
};

export const UPDATE_CHANNELS: Record<string, string> = {
  family: "семейный",
  stable: "обычный",
};

export const UPDATE_RESULTS: Record<string, string> = {
  installed: "поставлено",
  waiting: "ждёт ночи и зарядки",
  "play-protect": "застряло на проверке Play Защиты",
  "vendor-dialog": "телефон спросил разрешение",
  "no-wifi": "нет Wi-Fi",
  "download-failed": "не скачалось",
  "install-failed": "не установилось",
  "no-release": "нет выпуска для семьи",
  "bad-signature": "неверная подпись выпуска",
};

/** The checklist keys in their order, with their labels. */
export const PHONE_CHECKS: [string, string][] = [
  ["notifications", "Уведомления"],
  ["fullScreen", "Звонки на весь экран"],
  ["battery", "Батарея без ограничений"],
  ["autostart", "Автозапуск"],
  ["camera", "Камера"],
  ["microphone", "Микрофон"],
  ["screenLock", "Код блокировки телефона"],
];

/** A table's word, or the value itself when the table does not know it. */
export function word(table: Record<string, string>, key: string): string {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
}
