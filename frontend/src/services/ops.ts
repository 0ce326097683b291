// The calls behind the Ambrik and support sections' buttons that do more than one step.
import { call } from "../bridge/host";
import { confirm } from "../kit/confirm";
import type { ServerBot } from "./botForm";
import { submitted, type ChannelForm, type SupportChannel } from "./supportForm";

/** "Проверить" can run with a typed key or a stored one, and not while busy. */
export const canTestKey = (busy: boolean, typed: string, stored: boolean) => !busy && (typed.trim() !== "" || stored);

/** Saves a typed key first (the saved record comes back), then tests the stored key. */
export async function testBotKey(typed: string): Promise<ServerBot | null> {
  const key = typed.trim();
  const saved = key ? await call<ServerBot>("App", "SaveBotSettings", { key }) : null;
  await call("App", "TestBot");
  return saved;
}

/**
 * Creates the form's channel. An existing room with a warning (other people or agents in it) asks
 * first; null when the user cancelled.
 */
export async function createChannel(form: ChannelForm): Promise<SupportChannel | null> {
  const { settings, room, newRoom } = submitted(form);
  if (room) {
    const warning = await call<string>("App", "SupportWarning", room, settings.feed);
    if (warning) {
      const yes = await confirm({ title: "Сделать эту комнату каналом?", message: warning, confirmLabel: "Сделать каналом" });
      if (!yes) return null;
    }
  }
  return await call<SupportChannel>("App", "CreateSupportChannel", settings, room, newRoom);
}
