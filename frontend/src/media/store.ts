// The page's store of attachments the players use: per line the cached mark and the download
// under way, registering and releasing a line, the automatic download, the download on demand and
// the address the window serves a line's decrypted media from. Calls the back end only where it
// offers the method; without `FetchMedia` a file that is not cached cannot be fetched.
import { call, has } from "../bridge/host";
import { createStore } from "../kit/store";

export interface MediaState {
  cached: Readonly<Record<number, boolean>>;
  /** Lines whose download runs, with its share done (0..1; 0 while unknown). */
  progress: Readonly<Record<number, number>>;
}

export const mediaState = createStore<MediaState>({ cached: {}, progress: {} });
const users = new Map<number, number>();

const setIn = <K extends keyof MediaState>(key: K, line: number, value: number | boolean | undefined) =>
  mediaState.set((s) => {
    const next = { ...s[key] } as Record<number, number | boolean>;
    if (value === undefined) delete next[line];
    else next[line] = value;
    return { ...s, [key]: next };
  });

export const media = {
  /** A view of the line appears; `cached` is what the line's record says. */
  register(line: number, cached: boolean): void {
    users.set(line, (users.get(line) ?? 0) + 1);
    if (cached && !mediaState.get().cached[line]) setIn("cached", line, true);
  },
  release(line: number): void {
    const n = (users.get(line) ?? 1) - 1;
    if (n > 0) users.set(line, n);
    else users.delete(line);
  },
  isCached: (line: number): boolean => !!mediaState.get().cached[line],
  /** Asks the program to fetch the file under the user's download rules; nothing when absent. */
  autoFetch(line: number): void {
    if (line > 0 && !media.isCached(line) && has("App", "AutoFetch")) call("App", "AutoFetch", line).catch(() => {});
  },
  canFetch: (): boolean => has("App", "FetchMedia"),
  /** Downloads the file now; resolves once it is in the media cache. */
  async fetch(line: number): Promise<void> {
    if (media.isCached(line)) return;
    if (mediaState.get().progress[line] !== undefined) return;
    setIn("progress", line, 0);
    try {
      await call("App", "FetchMedia", line);
      setIn("cached", line, true);
    } finally {
      setIn("progress", line, undefined);
    }
  },
  address: (line: number): string => "/velmora-media/" + line,
};
