import { describe, expect, it } from "vitest";
import { MediaStore, type MediaHost } from "./store";

function fakeHost(answers: Record<string, (...a: unknown[]) => unknown>) {
  const calls: [string, unknown[]][] = [];
  const subs = new Map<string, ((p: unknown) => void)[]>();
  const host: MediaHost = {
    has: (n) => n in answers,
    call: <T,>(n: string, ...a: unknown[]) => {
      calls.push([n, a]);
      try {
        return Promise.resolve(answers[n](...a)) as Promise<T>;
      } catch (e) {
        return Promise.reject(e);
      }
    },
    on: (ev, cb) => {
      subs.set(ev, [...(subs.get(ev) ?? []), cb as (p: unknown) => void]);
      return () => {};
    },
  };
  const emit = (ev: string, p: unknown) => (subs.get(ev) ?? []).forEach((cb) => cb(p));
  const of = (n: string) => calls.filter((c) => c[0] === n).map((c) => c[1]);
  return { host, emit, of };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("media store", () => {
  it("asks Thumb and AutoFetch once for a line shown twice, and drops the thumbnail when nothing shows it", async () => {
    const f = fakeHost({ Thumb: (id) => "data:image/jpeg;base64,T" + id, AutoFetch: () => true, MediaSettings: () => null });
    const s = new MediaStore(f.host);
    const a = s.register({ id: 5, fileId: 50 });
    const b = s.register({ id: 5, fileId: 50 });
    s.register({ id: 6, fileId: 60, cached: true });
    await settle();
    expect(f.of("Thumb")).toEqual([[5], [6]]);
    expect(f.of("AutoFetch")).toEqual([[5]]);
    expect(s.get(5).thumb).toBe("data:image/jpeg;base64,T5");
    a();
    expect(s.get(5).thumb).toBe("data:image/jpeg;base64,T5");
    b();
    await settle();
    expect(s.get(5).thumb).toBe("");
    // Shown again: the thumbnail comes back, the automatic fetch was asked already.
    s.register({ id: 5, fileId: 50 });
    await settle();
    expect(f.of("Thumb").length).toBe(3);
    expect(f.of("AutoFetch")).toEqual([[5]]);
  });

  it("a card drawn anew in the same turn keeps the line without asking again", async () => {
    const f = fakeHost({ Thumb: () => "t" });
    const s = new MediaStore(f.host);
    const a = s.register({ id: 3 });
    await settle();
    a();
    s.register({ id: 3 });
    await settle();
    expect(f.of("Thumb").length).toBe(1);
    expect(s.get(3).thumb).toBe("t");
  });

  it("a Thumb failure gives an empty thumbnail", async () => {
    const f = fakeHost({ Thumb: () => { throw "повреждённое превью"; } });
    const s = new MediaStore(f.host);
    s.register({ id: 1, cached: true });
    await settle();
    expect(s.get(1)).toMatchObject({ thumb: "", cached: true });
  });

  it("asks an automatic fetch refused while offline again once online; a started one stays asked", async () => {
    let online = false;
    const f = fakeHost({
      Thumb: () => "",
      AutoFetch: () => {
        if (!online) throw "нет связи с сервером, попробуйте через минуту";
        return true;
      },
    });
    const s = new MediaStore(f.host);
    // The store learns of no status before the link comes back.
    s.register({ id: 1 });
    s.register({ id: 2 });
    await settle();
    expect(f.of("AutoFetch").length).toBe(2);
    online = true;
    f.emit("status", { online: true });
    await settle();
    expect(f.of("AutoFetch")).toEqual([[1], [2], [1], [2]]);
    f.emit("status", { online: false });
    f.emit("status", { online: true });
    await settle();
    expect(f.of("AutoFetch").length).toBe(4);
  });

  it("follows media and transfer events of shown lines", async () => {
    let n = 0;
    const f = fakeHost({ Thumb: () => "t" + ++n });
    const s = new MediaStore(f.host);
    s.register({ id: 7, fileId: 70 });
    await settle();
    f.emit("transfer", { id: "media-7", line: 7, done: 50, total: 200, state: "active" });
    expect(s.get(7).progress).toMatchObject({ done: 50, total: 200 });
    f.emit("transfer", { id: "down-7", line: 7, done: 200, total: 200, state: "active" });
    expect(s.get(7).progress?.done).toBe(50);
    f.emit("transfer", { id: "media-7", line: 7, done: 200, total: 200, state: "done" });
    expect(s.get(7).progress).toBeUndefined();
    f.emit("media", { room: 1, line: 7, file: 70, thumb: true, cached: true });
    await settle();
    expect(s.get(7)).toMatchObject({ cached: true, thumb: "t2" });
    // A removal names only the file.
    f.emit("media", { room: 1, file: 70 });
    await settle();
    expect(s.get(7)).toMatchObject({ cached: false, thumb: "t3" });
    f.emit("media", { room: 1, file: 99 });
    await settle();
    expect(f.of("Thumb").length).toBe(3);
  });
});
