// Reading the invite the user pastes: a web join link becomes a link of the page's own scheme,
// and the result must be a "velmora:" address with a host and an invite.

export const inviteProblem = "Вставьте приглашение целиком: оно начинается с velmora:// или https://…/join#";

/** A web join link becomes "velmora://" + host + "?" + the part after "#"; other text stays unchanged. */
export function normaliseInvite(text: string): string {
  const t = text.trim();
  if (!/^https:/i.test(t)) return text;
  let u: URL;
  try {
    u = new URL(t);
  } catch {
    return text;
  }
  const hashAt = t.indexOf("#");
  if (hashAt < 0) return text;
  const beforeHash = t.slice(0, hashAt);
  if (beforeHash.includes("?")) return text;
  if (u.pathname !== "/join" || u.host === "") return text;
  const frag = t.slice(hashAt + 1);
  if (!(frag.startsWith("invite=") || frag.includes("&invite="))) return text;
  return `velmora://${u.host}?${frag}`;
}

export interface ParsedInvite {
  link: string;
  host: string;
  params: URLSearchParams;
  family: boolean;
}

/** The normalised, trimmed invite, or undefined when it is not a usable "velmora:" invite. */
export function parseInvite(text: string): ParsedInvite | undefined {
  const link = normaliseInvite(text).trim();
  let u: URL;
  try {
    u = new URL(link);
  } catch {
    return undefined;
  }
  if (u.protocol !== "velmora:" || u.host === "") return undefined;
  const params = u.searchParams;
  if (!params.get("invite")) return undefined;
  const family = params.get("family") === "1" && params.has("login");
  return { link, host: u.host, params, family };
}
