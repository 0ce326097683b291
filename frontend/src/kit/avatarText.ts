// Avatar initials and the stable colour chosen by a hash of the name.

export function initials(name: string, room = false): string {
  const rest = name.replace(/^[#@]/, "");
  const parts = rest.split(/[\s._-]+/).filter((p) => p !== "");
  let out: string;
  if (parts.length >= 2) out = [...parts[0]][0] + [...parts[1]][0];
  else if (parts.length === 1) out = [...parts[0]].slice(0, room ? 1 : 2).join("");
  else out = "?";
  return out.toUpperCase();
}

/** 1..8: the number of the avatar colour variable for the name. */
export function avatarColor(name: string): number {
  let h = 0;
  for (const ch of name) h = (Math.imul(h, 31) + (ch.codePointAt(0) ?? 0)) >>> 0;
  return (h % 8) + 1;
}
