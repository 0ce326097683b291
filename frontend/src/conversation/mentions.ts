// Member mentions in the composer: the "@word" before the caret, the matching members (agents
// first, at most eight) and the text edits that take a suggestion or start a mention.
import type { Member } from "./types";

export const MAX_SUGGESTIONS = 8;

/** The partial login after "@" right before the caret, or undefined when the caret is not in one. */
export function mentionWord(text: string, caret: number): string | undefined {
  const m = /(?:^|\s)@([\p{L}\p{N}_.-]*)$/u.exec(text.slice(0, caret));
  return m ? m[1] : undefined;
}

export function suggest(members: Member[], me: string, word: string): Member[] {
  const w = word.toLowerCase();
  const hits = members.filter((m) => m.name !== me && m.name.toLowerCase().startsWith(w));
  const agents = hits.filter((m) => m.agent);
  const people = hits.filter((m) => !m.agent);
  return [...agents, ...people].slice(0, MAX_SUGGESTIONS);
}

/** Replaces "@partial" before the caret with "@login ". */
export function takeMention(text: string, caret: number, login: string): { text: string; caret: number } {
  const word = mentionWord(text, caret) ?? "";
  const start = caret - word.length - 1;
  const head = text.slice(0, start) + "@" + login + " ";
  return { text: head + text.slice(caret), caret: head.length };
}

/** The mention button: "@" at the caret, with a space before it when needed. */
export function insertAt(text: string, caret: number): { text: string; caret: number } {
  const before = text.slice(0, caret);
  if (/(?:^|\s)@$/.test(before)) return { text, caret };
  const sep = before === "" || /\s$/.test(before) ? "" : " ";
  const head = before + sep + "@";
  return { text: head + text.slice(caret), caret: head.length };
}
