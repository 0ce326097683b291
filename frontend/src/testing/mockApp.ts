// A mocked `App` for unit tests in Node: the given methods, each call recorded, and events.
type Fn = (...a: unknown[]) => unknown;

export interface MockApp {
  calls: [string, unknown[]][];
  of(name: string): unknown[][];
  emit(event: string, payload?: unknown): void;
}

export function mockApp(methods: Record<string, Fn>): MockApp {
  const subs = new Map<string, Set<(p: unknown) => void>>();
  const calls: [string, unknown[]][] = [];
  const app: Record<string, Fn> = {};
  for (const [name, f] of Object.entries(methods)) {
    app[name] = (...a: unknown[]) => {
      calls.push([name, a]);
      try {
        return Promise.resolve(f(...a));
      } catch (e) {
        return Promise.reject(e);
      }
    };
  }
  (globalThis as { window?: unknown }).window = {
    velmora: {
      App: app,
      on(ev: string, cb: (p: unknown) => void) {
        if (!subs.has(ev)) subs.set(ev, new Set());
        subs.get(ev)!.add(cb);
        return () => subs.get(ev)!.delete(cb);
      },
    },
  };
  return {
    calls,
    of: (name) => calls.filter((c) => c[0] === name).map((c) => c[1]),
    emit: (ev, p = null) => subs.get(ev)?.forEach((cb) => cb(p)),
  };
}
