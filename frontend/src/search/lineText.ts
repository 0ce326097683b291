// What a search hit shows of its line: voice messages by their transcript or as a voice note,
// file-link cards and attachments by name, anything else by its text; and a hit's address.
import type { LineView } from "../conversation/types";
import { splitLinks } from "../conversation/links";
import { matchRanges } from "./words";

/** Minutes and seconds of a voice message, at least one second. */
function voiceLength(ms: number): string {
  const s = Math.max(1, Math.round(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function searchText(line: Pick<LineView, "text" | "file" | "link" | "transcript">): string {
  const text = line.text ?? "";
  const tail = text !== "" ? " — " + text : "";
  const f = line.file;
  if (f?.voice) {
    const known = (f.duration ?? 0) > 0;
    const said = line.transcript?.text ?? "";
    if (said !== "") return "🎤 " + (known ? voiceLength(f.duration!) + " · " : "") + said + tail;
    return "🎤 Голосовое сообщение" + (known ? ", " + voiceLength(f.duration!) : "") + tail;
  }
  if (line.link) return "📦 " + String(line.link.name ?? "");
  if (f) return "📎 " + f.name + tail;
  return text;
}

// Closers are cut from an address's end whether or not the address opened them.
const trailing = ".,:;!?)]}…»";

/** The addresses of a text found as the message line finds them, without its bracket rule. */
export function addressesOf(text: string): string[] {
  const out: string[] = [];
  for (const p of splitLinks(text)) {
    if (!p.href) continue;
    let a = p.text;
    // The message line keeps a closer the address opened; here any trailing run goes.
    while (a !== "" && trailing.includes(a[a.length - 1])) a = a.slice(0, -1);
    if (a !== "") out.push(a);
  }
  return out;
}

/** The address a link hit shows: the first that holds a query word, else the first. */
export function hitAddress(text: string, words: string[]): string {
  const list = addressesOf(text);
  return list.find((a) => matchRanges(a, words).length > 0) ?? list[0] ?? "";
}
