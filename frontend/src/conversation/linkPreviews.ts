// Link previews of message texts: asked of the program only while the media settings allow them,
// and once per address for the page's life, so scrolling back over a line asks nothing again.
import { call, has, on } from "../bridge/host";
import { createStore } from "../kit/store";

export interface Preview {
  url?: string;
  site?: string;
  title?: string;
  description?: string;
}

/** Whether the media settings allow link previews (off until they are known). */
export const previewsOn = createStore(false);

let following = false;

/** Reads the media settings once and follows their changes; later calls do nothing. */
export function followMediaSettings(): void {
  if (following) return;
  following = true;
  on<{ linkPreview?: boolean } | null>("mediaSettings", (m) => previewsOn.set(!!m?.linkPreview));
  if (has("App", "MediaSettings"))
    call<{ linkPreview?: boolean } | null>("App", "MediaSettings").then(
      (m) => previewsOn.set(!!m?.linkPreview),
      () => {},
    );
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
