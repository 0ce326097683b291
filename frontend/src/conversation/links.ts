// Web addresses inside message text: found, trimmed of trailing punctuation and unbalanced closers,
// and split out of the text so that only they become anchors; nothing else of a text is markup.

export interface TextPart {
  text: string;
  /** The address to open, for a link part. */
  href?: string;
}

const stopChars = "<>\"'«»`";
const closers: Record<string, string> = { ")": "(", "]": "[", "}": "{" };
const trailing = ".,:;!?'\"…»";

const isSpace = (ch: string) => /[\s\p{Z}]/u.test(ch);
const isWordChar = (ch: string) => /[\p{L}\p{N}_]/u.test(ch);

function count(s: string, ch: string): number {
  let n = 0;
  for (const c of s) if (c === ch) n++;
  return n;
}

function trim(c: string): string {
  for (;;) {
    const last = c[c.length - 1];
    if (last === undefined) return c;
    const open = closers[last];
    if (open !== undefined && count(c, last) > count(c, open)) c = c.slice(0, -1);
    else if (trailing.includes(last)) c = c.slice(0, -1);
    else return c;
  }
}

function prefixOf(s: string): string | undefined {
  const low = s.slice(0, 8).toLowerCase();
  if (low.startsWith("https://")) return s.slice(0, 8);
  if (low.startsWith("http://")) return s.slice(0, 7);
  if (low.startsWith("www.")) return s.slice(0, 4);
  return undefined;
}

/** Splits a text into plain runs and links. */
export function splitLinks(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let plain = "";
  let i = 0;
  while (i < text.length) {
    const prev = i > 0 ? text[i - 1] : "";
    const ch = text[i];
    if ((ch === "h" || ch === "H" || ch === "w" || ch === "W") && (prev === "" || !isWordChar(prev))) {
      const pre = prefixOf(text.slice(i));
      if (pre) {
        let j = i;
        while (j < text.length && !isSpace(text[j]) && !stopChars.includes(text[j])) j++;
        const cand = trim(text.slice(i, j));
        const rest = cand.slice(pre.length);
        let ok = rest.length > 0 && cand.length <= 2048;
        if (ok && pre.toLowerCase() === "www.") {
          const host = rest.split(/[/?#:]/)[0];
          ok = host.includes(".");
        }
        if (ok) {
          if (plain) parts.push({ text: plain });
          plain = "";
          const href = pre.toLowerCase() === "www." ? "https://" + cand : cand;
          parts.push({ text: cand, href });
          i += cand.length;
          continue;
        }
      }
    }
    plain += ch;
    i++;
  }
  if (plain) parts.push({ text: plain });
  return parts;
}

/** The first address of a text, ready to open. */
export function firstLink(text: string): string | undefined {
  return splitLinks(text).find((p) => p.href)?.href;
}
