// The thumbnails that the shared-media tiles show: a line is registered while its tile is on
// screen; the first registration asks `Thumb` (and `AutoFetch` once per page for a file not yet
// cached), and the last unregistration forgets the picture. The page's media store may stand in
// for it through `setMediaLink`, and the media viewer plugs in its opener there.
import { callIf } from "../bridge/host";
import { createStore, type Store } from "../kit/store";

export interface MediaLink {
  register(line: number, cached?: boolean): void;
  unregister(line: number): void;
  thumb(line: number): string;
  /** Bumped whenever a thumbnail arrives or goes. */
  version: Store<number>;
  /** Opens the media viewer at a line; absent while the page has no viewer. */
  open?: (room: number, line: number) => void;
}

export class ThumbStore implements MediaLink {
  readonly version = createStore(0);
  private uses = new Map<number, number>();
  private pics = new Map<number, string>();
  private fetched = new Set<number>();
  open?: (room: number, line: number) => void;

  register(line: number, cached?: boolean): void {
    const n = (this.uses.get(line) ?? 0) + 1;
    this.uses.set(line, n);
    if (n > 1) return;
    callIf<string>("App", "Thumb", "", line).then(
      (url) => {
        if (!this.uses.has(line) || typeof url !== "string" || !url) return;
        this.pics.set(line, url);
        this.version.set((v) => v + 1);
      },
      () => {},
    );
    if (!cached && !this.fetched.has(line)) {
      this.fetched.add(line);
      callIf("App", "AutoFetch", null, line).catch(() => {});
    }
  }

  unregister(line: number): void {
    const n = (this.uses.get(line) ?? 0) - 1;
    if (n > 0) {
      this.uses.set(line, n);
      return;
    }
    this.uses.delete(line);
    if (this.pics.delete(line)) this.version.set((v) => v + 1);
  }

  thumb(line: number): string {
    return this.pics.get(line) ?? "";
  }
}

let link: MediaLink = new ThumbStore();

export function mediaLink(): MediaLink {
  return link;
}

export function setMediaLink(l: MediaLink): void {
  link = l;
}
