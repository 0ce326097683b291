// Local storage under "velmora." keys that tolerates a storage that cannot be read or written:
// reads then give nothing, writes are skipped.

export interface KeyValue {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

let backing: KeyValue | null | undefined;

/** Tests hand in their own storage; the page uses the web view's. */
export function useStorage(s: KeyValue | null): void {
  backing = s;
}

function storage(): KeyValue | null {
  if (backing !== undefined) return backing;
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

export function readKey(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    /* skipped: the storage is full or refused */
  }
}
