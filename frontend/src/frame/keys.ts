// Key presses to frame commands, and the shortcut table of the help dialog.

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The command a key press gives, "region-next"/"region-prev" for F6, or undefined. */
export function commandForKey(e: KeyLike, mac: boolean): string | undefined {
  if (e.key === "F6" && !e.ctrlKey && !e.metaKey && !e.altKey) return e.shiftKey ? "region-prev" : "region-next";
  if (e.key === "Tab" && e.ctrlKey && !e.metaKey && !e.altKey) return e.shiftKey ? "prev-room" : "next-room";
  const primary = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  if (primary && !e.altKey && !e.shiftKey) {
    const k = e.key.toLowerCase();
    const map: Record<string, string> = { k: "goto", n: "new-room", ",": "settings", l: "lock", f: "search-room", i: "info", "/": "shortcuts" };
    if (map[k]) return map[k];
  }
  const altNav = mac ? e.altKey && e.metaKey && !e.ctrlKey : e.altKey && !e.ctrlKey && !e.metaKey;
  if (altNav && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
    if (e.shiftKey) return e.key === "ArrowDown" ? "next-unread" : undefined;
    return e.key === "ArrowDown" ? "next-room" : "prev-room";
  }
  return undefined;
}

export interface ShortcutRow {
  command: string;
  label: string;
  mac: string;
  other: string;
}

export const shortcutRows: ShortcutRow[] = [
  { command: "goto", label: "Поиск и переход к комнате", mac: "⌘K", other: "Ctrl+K" },
  { command: "new-room", label: "Новая комната", mac: "⌘N", other: "Ctrl+N" },
  { command: "next-room", label: "Следующая комната", mac: "⌥⌘↓ или Ctrl+Tab", other: "Alt+↓ или Ctrl+Tab" },
  { command: "prev-room", label: "Предыдущая комната", mac: "⌥⌘↑ или Ctrl+Shift+Tab", other: "Alt+↑ или Ctrl+Shift+Tab" },
  { command: "next-unread", label: "Следующая непрочитанная", mac: "⇧⌥⌘↓", other: "Shift+Alt+↓" },
  { command: "search-room", label: "Поиск в комнате", mac: "⌘F", other: "Ctrl+F" },
  { command: "info", label: "Сведения о комнате", mac: "⌘I", other: "Ctrl+I" },
  { command: "panel", label: "Закрыть панель или окно", mac: "Esc", other: "Esc" },
  { command: "regions", label: "Переход между областями окна", mac: "F6", other: "F6" },
  { command: "settings", label: "Настройки", mac: "⌘,", other: "Ctrl+," },
  { command: "lock", label: "Заблокировать", mac: "⌘L", other: "Ctrl+L" },
  { command: "shortcuts", label: "Эта справка", mac: "⌘/", other: "Ctrl+/" },
];

export const shortcutNoteMac =
  "Те же команды есть в строке меню. ⌘W закрывает окно (Velmora остаётся в строке меню), ⌘Q завершает программу.";
export const shortcutNoteOther =
  "Крестик окна, «Заблокировать» и «Выйти» в трее — три разных действия: окно, аккаунт и программа.";
