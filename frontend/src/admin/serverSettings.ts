// The server settings the page knows: labels, limits, groups and hints, and the checks a save
// runs before anything is sent (whole numbers within limits, the relay speed cross-check).

export interface SettingSpec {
  key: string;
  label: string;
  min: number;
  max: number;
  group: string;
  ownerOnly?: boolean;
  hint?: string;
}

const limits = "Сроки и лимиты";
const links = "Большие файлы по ссылке";

export const settingSpecs: SettingSpec[] = [
  { key: "message_ttl_days", label: "Срок жизни сообщений, дней", min: 1, max: 365, group: limits },
  { key: "direct_ttl_days", label: "Срок жизни служебных сообщений, дней", min: 1, max: 90, group: limits },
  { key: "file_ttl_days", label: "Срок жизни файлов, дней", min: 1, max: 365, group: limits },
  { key: "max_file_mb", label: "Наибольший файл, МБ", min: 1, max: 4096, group: limits },
  { key: "user_quota_mb", label: "Квота на человека по умолчанию, МБ", min: 1, max: 1048576, group: limits },
  { key: "max_db_mb", label: "Общий лимит данных, МБ", min: 1024, max: 1048576, group: limits },
  { key: "admin_can_panic", label: "Админам можно «Тревогу: сервер» (0 или 1)", min: 0, max: 1, group: limits, ownerOnly: true },
  { key: "dead_hand_days", label: "«Мёртвая рука»: дней без входа владельца, 0 — выключено", min: 0, max: 3650, group: limits, ownerOnly: true },
  { key: "file_links", label: "Большие файлы по ссылке (0 или 1)", min: 0, max: 1, group: links },
  {
    key: "file_relay_kbps", label: "Одна передача через сервер, КБ/с", min: 0, max: 8192, group: links,
    hint: "0 — только напрямую в одной сети. 1 ГБ при 1024 КБ/с ≈ 17 мин",
  },
  { key: "file_relay_call_kbps", label: "Одна передача во время звонка, КБ/с", min: 0, max: 8192, group: links, hint: "Не больше предыдущего" },
  {
    key: "file_relay_total_kbps", label: "Все передачи через сервер, КБ/с", min: 0, max: 25600, group: links,
    hint: "1 МБ/с ≈ 8 Мбит/с. 0 — через сервер нельзя",
  },
  {
    key: "file_relay_edge_kbps", label: "Все передачи через один узел, КБ/с", min: 0, max: 25600, group: links,
    hint: "Линия медцентра. 0 — через узел нельзя",
  },
];

export const groupHints: { group: string; hint: string }[] = [
  { group: limits, hint: "Автоочистка идёт каждые 10 минут. При заполнении данных больше 90% лимита сервер удаляет самые старые сообщения." },
  { group: links, hint: "Меняется сразу, без перезапуска. Звонки эти настройки не меняют. На передачу напрямую в одной сети лимиты не действуют." },
];

export type SettingsMap = Record<string, number>;

/** The known settings the server returned, in display order, grouped. */
export function shownGroups(server: SettingsMap): { group: string; hint: string; specs: SettingSpec[] }[] {
  return groupHints
    .map((g) => ({ ...g, specs: settingSpecs.filter((s) => s.group === g.group && s.key in server) }))
    .filter((g) => g.specs.length > 0);
}

/** The shown keys whose trimmed text differs from the server's value written as text. */
export function changedKeys(server: SettingsMap, texts: Record<string, string>): string[] {
  return settingSpecs
    .filter((s) => s.key in server && s.key in texts && texts[s.key].trim() !== String(server[s.key]))
    .map((s) => s.key);
}

/** The changes to send, or the first refusal's text. */
export function checkChanges(server: SettingsMap, texts: Record<string, string>): { changes: SettingsMap } | { error: string } {
  const changes: SettingsMap = {};
  for (const key of changedKeys(server, texts)) {
    const spec = settingSpecs.find((s) => s.key === key)!;
    const t = texts[key].trim();
    const n = Number(t);
    if (!/^\d+$/.test(t) || n < spec.min || n > spec.max) return { error: `${spec.label}: от ${spec.min} до ${spec.max}` };
    changes[key] = n;
  }
  const after = { ...server, ...changes };
  const relay = after.file_relay_kbps ?? 0;
  const callRate = after.file_relay_call_kbps ?? 0;
  if (relay > 0 && callRate > relay) {
    return { error: `Скорость во время звонка (${callRate} КБ/с) не может быть больше обычной (${relay} КБ/с)` };
  }
  return { changes };
}
