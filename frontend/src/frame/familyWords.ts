// The frame's family word tables: invite states, phone flags, boot-loader states, update channels
// and results, and the seven phone checks that the phone health card shows.

export const familyStateLabels: Record<string, string> = {
  waiting: "ссылку ещё не открыли",
  pending: "вход выполнен, ждём подтверждения",
  confirmed: "подтверждено приглашением",
  code: "сверено по коду",
  mismatch: "ключ не совпадает с приглашением",
  unconfirmed: "не подтверждено, сверьте код",
  expired: "приглашение истекло",
};

export const phoneChecks: { key: string; label: string }[] = [
  { key: "notifications", label: "Уведомления" },
  { key: "fullScreen", label: "Звонки на весь экран" },
  { key: "battery", label: "Батарея без ограничений" },
  { key: "autostart", label: "Автозапуск" },
  { key: "camera", label: "Камера" },
  { key: "microphone", label: "Микрофон" },
  { key: "screenLock", label: "Код блокировки телефона" },
];

export const phoneFlagTexts: Record<string, string> = {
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

export const bootloaderLabels: Record<string, string> = {
  locked: "заблокирован",
  unlocked: "разблокирован: систему телефона можно подменить",
  custom: "не заводская система",
};

export const channelLabels: Record<string, string> = {
  family: "семейный",
  stable: "обычный",
};

export const updateResultLabels: Record<string, string> = {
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

/** A table's word, or the value itself when the table does not know it. */
export const word = (table: Record<string, string>, key: string): string => table[key] ?? key;
