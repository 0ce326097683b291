// Buttons that feature modules add to the room's toolbar and the composer, shown only when the
// back end reports the feature they need.
import type { IconName } from "./icons";

export interface SlotAction {
  slot: "room" | "composer";
  feature: string;
  id: string;
  icon: IconName;
  title: string;
  run: (room: unknown) => void;
}

const entries: SlotAction[] = [];

/** Registers an entry once; an id already registered is ignored. */
export function registerAction(a: SlotAction): void {
  if (entries.some((e) => e.id === a.id)) return;
  entries.push(a);
}

export function slotActions(slot: SlotAction["slot"], features: string[]): SlotAction[] {
  return entries.filter((e) => e.slot === slot && features.includes(e.feature));
}
