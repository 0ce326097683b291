// The page's only way to the program: the four bound objects, named events and the window runtime
// that the shell injects as window.velmora. Everything else in the page goes through these functions,
// so a missing method or a page opened without the shell degrades in one place.

export type BoundObject = "App" | "Calls" | "System" | "Updates";

type Method = (...args: unknown[]) => Promise<unknown>;

export interface HostRuntime {
  ClipboardSetText(text: string): Promise<boolean>;
  BrowserOpenURL(url: string): void;
  OnFileDrop(cb: (x: number, y: number, paths: string[]) => void): () => void;
  // Optional extras some shells give: the window frame's theme and the platform.
  WindowSetTheme?(theme: "light" | "dark" | "system"): void;
  Environment?(): Promise<{ platform?: string } | null>;
  // Bringing the window forward for a ringing call.
  WindowUnminimise?(): void;
  WindowShow?(): void;
}

export interface VelmoraHost {
  App?: Record<string, Method>;
  Calls?: Record<string, Method>;
  System?: Record<string, Method>;
  Updates?: Record<string, Method>;
  on?(event: string, cb: (payload: unknown) => void): () => void;
  runtime?: HostRuntime;
}

declare global {
  interface Window {
    velmora?: VelmoraHost;
  }
}

/** The error a call to an absent method rejects with; callers test `has` first where they must. */
export class MissingMethod extends Error {
  constructor(obj: BoundObject, name: string) {
    super(`bridge: ${obj}.${name} is not available`);
    this.name = "MissingMethod";
  }
}

function host(): VelmoraHost | undefined {
  return typeof window === "undefined" ? undefined : window.velmora;
}

/** Whether the bound object offers the method. */
export function has(obj: BoundObject, name: string): boolean {
  return typeof host()?.[obj]?.[name] === "function";
}

/**
 * Calls a bound method. The result is the method's JSON result (null for none); a failure rejects
 * with the plain error text the program gave (shown to the user unchanged).
 */
export function call<T = unknown>(obj: BoundObject, name: string, ...args: unknown[]): Promise<T> {
  const fn = host()?.[obj]?.[name];
  if (typeof fn !== "function") return Promise.reject(new MissingMethod(obj, name));
  try {
    return Promise.resolve(fn(...args)) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Calls the method when it exists; otherwise resolves with the fallback. Failures still reject. */
export function callIf<T>(obj: BoundObject, name: string, fallback: T, ...args: unknown[]): Promise<T> {
  if (!has(obj, name)) return Promise.resolve(fallback);
  return call<T>(obj, name, ...args);
}

/** Subscribes to a named event of the program; returns the unsubscribe function. */
export function on<T = unknown>(event: string, cb: (payload: T) => void): () => void {
  const h = host();
  if (!h || typeof h.on !== "function") return () => {};
  const off = h.on(event, cb as (payload: unknown) => void);
  return typeof off === "function" ? off : () => {};
}

/** The window runtime, or undefined when the page runs without the shell. */
export function runtime(): HostRuntime | undefined {
  return host()?.runtime;
}

export function hasRuntime(): boolean {
  return !!host()?.runtime;
}

/** Copies text through the window runtime's clipboard, falling back to the page's own clipboard. */
export async function copyText(text: string): Promise<boolean> {
  const rt = runtime();
  if (rt && typeof rt.ClipboardSetText === "function") return !!(await rt.ClipboardSetText(text));
  if (typeof navigator !== "undefined" && navigator.clipboard) {
    await navigator.clipboard.writeText(text);
    return true;
  }
  return false;
}

/** Opens an http(s) address in the system browser; other schemes are refused. */
export function openExternal(url: string): boolean {
  if (!/^https?:\/\//i.test(url)) return false;
  const rt = runtime();
  if (!rt || typeof rt.BrowserOpenURL !== "function") return false;
  rt.BrowserOpenURL(url);
  return true;
}

/** Sets the window frame's own theme when the runtime can. */
export function setWindowTheme(theme: "light" | "dark" | "system"): void {
  const rt = runtime();
  if (rt && typeof rt.WindowSetTheme === "function") {
    try {
      rt.WindowSetTheme(theme);
    } catch {
      /* the frame keeps its theme */
    }
  }
}

/** Subscribes to dropped files (absolute paths); a page without the runtime never gets any. */
export function onFileDrop(cb: (x: number, y: number, paths: string[]) => void): () => void {
  const rt = runtime();
  if (!rt || typeof rt.OnFileDrop !== "function") return () => {};
  const off = rt.OnFileDrop(cb);
  return typeof off === "function" ? off : () => {};
}
