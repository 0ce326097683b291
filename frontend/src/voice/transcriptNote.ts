// The line under a shown transcript that says who made it and who can see it.
import type { TranscriptView } from "../conversation/types";
import { serverLabel } from "./store";

export function transcriptNote(t: TranscriptView): string {
  const server = serverLabel(t);
  if (server) {
    let s = server;
    if (!t.author && t.by) s += " · заказал(а) " + t.by;
    if (t.local) s += " · видна только вам";
    return s;
  }
  if (t.author && !t.local) return "";
  const parts: string[] = [];
  if (!t.author && t.by) parts.push("расшифровал(а) " + (t.agent ? "🤖 " : "") + t.by);
  if (t.local) parts.push("видна только вам");
  return parts.join(" · ");
}
