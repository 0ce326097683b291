// The voice entries of a message's menu: showing the transcript or the voice again, copying the
// transcript, and transcribing by hand.
import type { ContextEntry } from "../kit/Menu";
import type { LineView } from "../conversation/types";
import type { VoiceStore } from "./store";

export interface VoiceMenuContext {
  room: number;
  own: boolean;
  online: boolean;
  serverRoom: boolean;
  copy(what: string, value: string): void;
}

export function voiceMenuEntries(store: VoiceStore, line: LineView, c: VoiceMenuContext): ContextEntry[] {
  const f = line.file;
  if (!f || !f.voice || line.id <= 0 || line.deleted) return [];
  const out: ContextEntry[] = [];
  const t = line.transcript?.text ? line.transcript : undefined;
  const s = store.state.get();
  if (t) {
    const shown = s.shown.has(line.id);
    out.push({ label: shown ? "Показать голосовое" : "Показать расшифровку", run: () => store.showTranscript(line.id, !shown) });
    out.push({ label: "Копировать расшифровку", run: () => c.copy("расшифровку", t.text) });
  }
  const can = store.canTranscribe(f, c.own, c.serverRoom);
  if (can.ok || can.why) {
    const busy = s.busy.has(line.id);
    const hint = !can.ok ? can.why : !c.online ? "Нужна связь с сервером" : busy ? "Уже расшифровывается" : undefined;
    out.push({
      label: t ? "Расшифровать заново" : "Расшифровать",
      disabled: !can.ok || !c.online || busy,
      hint,
      run: () => void store.transcribe(c.room, line.id),
    });
  }
  return out;
}
