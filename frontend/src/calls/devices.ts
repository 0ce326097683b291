// The call device choices the voice recorder shares with calls: the chosen microphone (empty means
// the system default), loading the choices kept by the back end, and the texts for media errors.
// The call screens own the full device store; this is the part the recorder needs.
import { callIf } from "../bridge/host";

export type DeviceKind = "audioinput" | "audiooutput" | "videoinput";

let chosen: Partial<Record<DeviceKind, string>> = {};
let loaded = false;

/** Reads `Devices` of `Calls` once per page (or again when forced); a failure leaves the choice empty. */
export async function loadDevices(force = false): Promise<void> {
  if (loaded && !force) return;
  try {
    const v = await callIf<Partial<Record<DeviceKind, string>> | null>("Calls", "Devices", null);
    if (v && typeof v === "object") chosen = v;
  } finally {
    loaded = true;
  }
}

/** The chosen microphone's device id, or "" for the system default. */
export function chosenMic(): string {
  return typeof chosen.audioinput === "string" ? chosen.audioinput : "";
}

/** The Russian text for a failure to open a microphone or camera. */
export function mediaErrorText(e: unknown, platform = ""): string {
  const name = (e as { name?: string } | null)?.name ?? "";
  if (name === "NotAllowedError" || name === "SecurityError")
    return platform === "darwin"
      ? "Нет доступа к микрофону или камере. Разрешите его в «Системные настройки → Конфиденциальность и безопасность → Микрофон / Камера» и перезапустите Velmora."
      : "Нет доступа к микрофону или камере. Разрешите его в «Параметры → Конфиденциальность и защита → Микрофон / Камера» (доступ для классических приложений).";
  if (name === "NotFoundError" || name === "OverconstrainedError") return "Микрофон или камера не найдены.";
  if (name === "NotReadableError") return "Устройство занято другой программой или недоступно.";
  return e instanceof Error ? e.message : typeof e === "string" ? e : String((e as { message?: unknown })?.message ?? e);
}
