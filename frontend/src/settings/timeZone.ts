// The time-zone part of the general section: the computer's zone, what choosing a mode saves,
// and the hint under the choice.
import type { AppSettings } from "./types";

export interface ZoneOption {
  id: string;
  label: string;
}

export function computerZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone ?? "";
  } catch {
    return "";
  }
}

/** The fields a mode choice saves: manual mode also fixes the zone, the stored one or else the computer's. */
export function zoneModeFields(mode: "auto" | "manual" | "hidden", s: AppSettings, computer: string): Partial<AppSettings> {
  if (mode !== "manual") return { timeZoneMode: mode };
  return { timeZoneMode: mode, timeZone: s.timeZone ? s.timeZone : computer };
}

export function zoneHint(mode: string | undefined, computer: string, zones: ZoneOption[]): string {
  if (mode === "hidden") return "Собеседники не видят, сколько у вас времени.";
  const tail = "В комнате на двоих собеседник видит ваше время рядом с названием. На всех ваших устройствах.";
  if (mode === "manual") return tail;
  const label = zones.find((z) => z.id === computer)?.label ?? computer;
  return "По часам устройства: " + label + ". " + tail;
}

/** The zone list's entries from a `TimeZones` answer; anything else gives none. */
export function zoneOptions(list: unknown): ZoneOption[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((z): z is { id: string; label?: unknown } => !!z && typeof z === "object" && typeof (z as { id?: unknown }).id === "string")
    .map((z) => ({ id: z.id, label: typeof z.label === "string" && z.label ? z.label : z.id }));
}
