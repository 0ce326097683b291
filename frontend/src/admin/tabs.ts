// The administration section's tab row: which tabs show for the role and the offered methods,
// and where the arrow, Home and End keys move.

export interface AdminTab {
  id: string;
  label: string;
}

const all: (AdminTab & { needs?: string; ownerOnly?: boolean })[] = [
  { id: "users", label: "Пользователи" },
  { id: "invites", label: "Приглашения" },
  { id: "rooms", label: "Комнаты" },
  { id: "server", label: "Сервер" },
  { id: "transcribe", label: "Расшифровка", needs: "ServerTranscription" },
  { id: "bot", label: "Ambrik", needs: "ServerBot", ownerOnly: true },
  { id: "support", label: "Обращения", needs: "ServerSupport", ownerOnly: true },
  { id: "audit", label: "Журнал" },
  { id: "panic", label: "Тревога" },
];

/**
 * The tabs in order. `offers` tests a bound method; `mounted` tells whether a tab's screen exists
 * in this page (the transcription, bot and support screens and any tab whose back-end methods are
 * not there yet are left out rather than shown empty).
 */
export function adminTabs(role: string, offers: (method: string) => boolean, mounted: (id: string) => boolean = () => true): AdminTab[] {
  return all
    .filter((t) => (!t.needs || offers(t.needs)) && (!t.ownerOnly || role === "owner") && mounted(t.id))
    .map(({ id, label }) => ({ id, label }));
}

/** A missing tab falls back to the first. */
export function shownTab(tabs: AdminTab[], wanted: string): string {
  return tabs.some((t) => t.id === wanted) ? wanted : (tabs[0]?.id ?? "");
}

/** The tab a key moves to, or undefined for keys the row does not take. */
export function tabForKey(tabs: AdminTab[], current: string, key: string): string | undefined {
  if (tabs.length === 0) return undefined;
  const i = Math.max(0, tabs.findIndex((t) => t.id === current));
  switch (key) {
    case "ArrowRight":
      return tabs[(i + 1) % tabs.length].id;
    case "ArrowLeft":
      return tabs[(i - 1 + tabs.length) % tabs.length].id;
    case "Home":
      return tabs[0].id;
    case "End":
      return tabs[tabs.length - 1].id;
    default:
      return undefined;
  }
}
