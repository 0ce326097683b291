// The settings sections: their fixed order, labels and visibility, the registry other screens
// fill with a section's component, the choice of the section shown, and the tab list's keys.
import type { ComponentType } from "react";
import type { IconName } from "../kit/icons";
import type { RoomView } from "../frame/rooms";
import type { FrameStatus } from "../frame/Frame";

/** What every section is given. */
export interface SectionProps {
  rooms: RoomView[];
  status: FrameStatus;
  openDevices(): void;
  goTo(id: string): void;
}

export interface SectionContext {
  role: string;
  /** Whether the back end offers a method of `App`. */
  offers(method: string): boolean;
}

export interface SectionInfo {
  id: string;
  label: string;
  icon: IconName;
  shown(ctx: SectionContext): boolean;
}

const always = () => true;

export const sectionTable: SectionInfo[] = [
  { id: "general", label: "Общие", icon: "settings", shown: always },
  { id: "appearance", label: "Внешний вид", icon: "sun", shown: always },
  { id: "notifications", label: "Уведомления", icon: "bell", shown: always },
  { id: "calls", label: "Звонки", icon: "phone", shown: always },
  { id: "voice", label: "Голосовые и расшифровка", icon: "mic", shown: (c) => c.offers("Transcribe") },
  { id: "storage", label: "Данные и хранилище", icon: "folder", shown: always },
  { id: "shares", label: "Раздачи", icon: "archive", shown: (c) => c.offers("LinkShares") },
  { id: "security", label: "Устройства и безопасность", icon: "shield", shown: always },
  // The agent methods may be missing from the back end; with none of them there is nothing to show.
  { id: "agents", label: "Агенты", icon: "bot", shown: (c) => c.role !== "agent" && (c.offers("MyAgents") || c.offers("CloudAgents")) },
  { id: "admin", label: "Администрирование", icon: "key", shown: (c) => c.role === "owner" || c.role === "admin" },
  { id: "about", label: "О программе", icon: "info", shown: always },
];

const components = new Map<string, ComponentType<SectionProps>>();

/** Puts a section's component in place; the section's row in `sectionTable` decides where and when it shows. */
export function registerSection(id: string, component: ComponentType<SectionProps>): void {
  components.set(id, component);
}

export function sectionComponent(id: string): ComponentType<SectionProps> | undefined {
  return components.get(id);
}

export function visibleSections(ctx: SectionContext): SectionInfo[] {
  return sectionTable.filter((s) => s.shown(ctx));
}

/** The stored section when it is visible, else the first visible one. */
export function chosenSection(stored: string | null, visible: SectionInfo[]): string {
  const hit = visible.find((s) => s.id === stored);
  return hit ? hit.id : (visible[0]?.id ?? "general");
}

/** The tab a key moves to from `index` among `count` tabs, wrapping; undefined for other keys. */
export function tabTarget(key: string, index: number, count: number): number | undefined {
  if (count <= 0) return undefined;
  switch (key) {
    case "ArrowDown":
    case "ArrowRight":
      return (index + 1) % count;
    case "ArrowUp":
    case "ArrowLeft":
      return (index - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return undefined;
  }
}
