// The page's transfer store: the latest file-link event per offer (the offer's on the offering
// computer, the download's on a downloading one), the file preparations by client key, and whether
// the states were read once. It follows "filelink" and "status"; locking empties it.
import { call, has, on } from "../bridge/host";
import { createStore, type Store } from "../kit/store";
import type { LinkEvent, Prep } from "./texts";

export interface LinkHost {
  has(name: string): boolean;
  call<T>(name: string, ...args: unknown[]): Promise<T>;
  on<T>(event: string, cb: (payload: T) => void): () => void;
}

const bridge: LinkHost = {
  has: (name) => has("App", name),
  call: (name, ...args) => call("App", name, ...args),
  on: (event, cb) => on(event, cb),
};

export interface LinkState {
  byOffer: Record<string, LinkEvent>;
  prep: Record<string, Prep>;
  loaded: boolean;
}

const EMPTY: LinkState = { byOffer: {}, prep: {}, loaded: false };

export class LinkStore {
  readonly state: Store<LinkState> = createStore<LinkState>(EMPTY);
  private started = false;

  constructor(private host: LinkHost = bridge) {}

  /** Listens to the program and reads the states; later calls do nothing. */
  start(): void {
    if (this.started) return;
    this.started = true;
    this.host.on<LinkEvent | null>("filelink", (ev) => ev && typeof ev === "object" && this.onEvent(ev));
    this.host.on<{ unlocked?: boolean } | null>("status", (s) => {
      if (!s || typeof s !== "object") return;
      if (s.unlocked) this.load();
      else this.state.set(EMPTY);
    });
    this.load();
  }

  /** Replaces the events by the program's list; a failure leaves them. */
  load(): void {
    if (!this.host.has("LinkStates")) return;
    this.host.call<LinkEvent[] | null>("LinkStates").then(
      (list) => {
        const byOffer: Record<string, LinkEvent> = {};
        for (const ev of Array.isArray(list) ? list : []) if (ev && ev.offer) byOffer[ev.offer] = ev;
        this.state.set((s) => ({ ...s, byOffer, loaded: true }));
      },
      () => {},
    );
  }

  onEvent(ev: LinkEvent): void {
    const offer = String(ev.offer ?? "");
    if (offer.startsWith("prep-")) {
      const key = offer.slice(5);
      this.state.set((s) => {
        const prep = { ...s.prep };
        if (ev.state === "preparing") {
          prep[key] = { key, room: ev.room, name: s.prep[key]?.name ?? "", done: ev.done ?? 0, total: ev.total ?? 0 };
        } else {
          delete prep[key];
        }
        return { ...s, prep };
      });
      return;
    }
    if (!offer) return;
    this.state.set((s) => ({ ...s, byOffer: { ...s.byOffer, [offer]: ev } }));
  }

  /** A preparation the page starts itself, before the program's first event. */
  addPrep(p: Prep): void {
    this.state.set((s) => ({ ...s, prep: { ...s.prep, [p.key]: p } }));
  }

  dropPrep(key: string): void {
    this.state.set((s) => {
      if (!s.prep[key]) return s;
      const prep = { ...s.prep };
      delete prep[key];
      return { ...s, prep };
    });
  }

  /** Forgets an offer's event (before a fresh download of it). */
  dropOffer(offer: string): void {
    this.state.set((s) => {
      if (!s.byOffer[offer]) return s;
      const byOffer = { ...s.byOffer };
      delete byOffer[offer];
      return { ...s, byOffer };
    });
  }
}

let page: LinkStore | undefined;

/** The page's one store. */
export function links(): LinkStore {
  if (!page) page = new LinkStore();
  return page;
}

/** The page-wide form of a message key (12 random bytes, unpadded URL-safe base64). */
export function newKey(): string {
  const b = new Uint8Array(12);
  crypto.getRandomValues(b);
  let s = "";
  for (const x of b) s += String.fromCharCode(x);
  return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}
