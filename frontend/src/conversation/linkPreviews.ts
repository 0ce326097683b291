// Link previews of message texts: asked of the program once per address for the page's life, so
// scrolling back over a line asks nothing again. Whether they are asked at all is the media
// store's settings (media/store.ts).
import { call } from "../bridge/host";

export interface Preview {
  url?: string;
  site?: string;
  title?: string;
  description?: string;
}

const KEEP = 256;
const asked = new Map<string, Promise<Preview | null>>();

/** The preview of an address, or null when the program has none (a failure included). */
export function previewOf(url: string): Promise<Preview | null> {
  let p = asked.get(url);
  if (!p) {
    p = call<Preview | null>("App", "LinkPreview", url).then(
      (v) => (v && typeof v === "object" && (v.title || v.site) ? v : null),
      () => null,
    );
    asked.set(url, p);
    if (asked.size > KEEP) asked.delete(asked.keys().next().value as string);
  }
  return p;
}

/** The site's name, or the address's host without "www.". */
export function siteOf(p: Preview, url: string): string {
  if (p.site) return p.site;
  try {
    return new URL(url).hostname.replace(/^www\./i, "");
  } catch {
    return "";
  }
}
