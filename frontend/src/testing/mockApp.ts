// Mocked bound objects for unit tests in Node: the given methods, each call recorded, and events.
type Fn = (...a: unknown[]) => unknown;

export interface MockApp {
  calls: [string, unknown[]][];
  of(name: string): unknown[][];
  count(name: string): number;
  emit(event: string, payload?: unknown): void;
}

/** A window whose `velmora` holds the given objects ("App", "System", "Updates", …); an empty `App` when none is given. */
export function mockObjects(objects: Record<string, Record<string, Fn>>): MockApp {
  const subs = new Map<string, Set<(p: unknown) => void>>();
  const calls: [string, unknown[]][] = [];
  const bound: Record<string, Record<string, Fn>> = { App: {} };
  for (const [obj, methods] of Object.entries(objects)) {
    const o: Record<string, Fn> = {};
    for (const [name, f] of Object.entries(methods)) {
      o[name] = (...a: unknown[]) => {
        calls.push([name, a]);
        try {
          return Promise.resolve(f(...a));
        } catch (e) {
          return Promise.reject(e);
        }
      };
    }
    bound[obj] = o;
  }
  (globalThis as { window?: unknown }).window = {
    velmora: {
      ...bound,
      on(ev: string, cb: (p: unknown) => void) {
        if (!subs.has(ev)) subs.set(ev, new Set());
        subs.get(ev)!.add(cb);
        return () => subs.get(ev)!.delete(cb);
      },
    },
  };
  const of = (name: string) => calls.filter((c) => c[0] === name).map((c) => c[1]);
  return {
    calls,
    of,
    count: (name) => of(name).length,
    emit: (ev, p = null) => subs.get(ev)?.forEach((cb) => cb(p)),
  };
}

export function mockApp(methods: Record<string, Fn>): MockApp {
  return mockObjects({ App: methods });
}
