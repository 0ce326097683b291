import { describe, expect, it } from "vitest";
import { addUnique, mergeArrival, rowMarks, sortLines } from "./history";
import { folderCount, listRooms, reorderPins, rowPreview, rowTime, sendMark } from "./roomList";
import type { LineView, Room } from "./types";

const l = (id: number, extra: Partial<LineView> = {}): LineView => ({ id, t: 1741600000000 + id * 1000, from: "anna", text: "t" + id, ...extra });
const pending = (key: string, text: string, extra: Partial<LineView> = {}): LineView => ({ id: 0, t: 1, from: "me", own: true, text, key, status: "sending", ...extra });

describe("merging arriving lines", () => {
  it("a line with a key replaces its pending line, keeping the status only while it has no id", () => {
    const lines = [l(1), pending("k1", "привет")];
    const queued = mergeArrival(lines, [], { ...pending("k1", "привет"), status: undefined }, false);
    expect(queued.outcome).toBe("replaced");
    expect(queued.lines[1].status).toBe("sending");
    const sent = mergeArrival(lines, [], { ...l(2, { own: true, from: "me", text: "привет", key: "k1" }) }, false);
    expect(sent.lines.map((x) => [x.id, x.key, x.status])).toEqual([[1, undefined, undefined], [2, "k1", undefined]]);
  });

  it("an own line without a key takes the place of the pending line with the same trimmed text", () => {
    const lines = [l(1), pending("k1", " да "), pending("k2", "нет")];
    const r = mergeArrival(lines, [], l(5, { own: true, from: "me", text: "да" }), false);
    expect(r.outcome).toBe("replaced");
    expect(r.lines.map((x) => x.id)).toEqual([1, 5, 0]);
    expect(r.lines[1].key).toBe("k1");
    const failed = [pending("k3", "да", { status: "failed" })];
    expect(mergeArrival(failed, [], l(6, { own: true, text: "да" }), false).outcome).toBe("appended");
  });

  it("while detached new lines are skipped and pending ones stashed", () => {
    const r = mergeArrival([l(1)], [], l(9), true);
    expect(r).toMatchObject({ outcome: "skipped", lines: [l(1)], stash: [] });
    const p = mergeArrival([l(1)], [], pending("k", "x"), true);
    expect(p.stash.map((x) => x.key)).toEqual(["k"]);
    const sent = mergeArrival([l(1)], p.stash, l(10, { key: "k", own: true }), true);
    expect(sent.stash).toEqual([]);
  });

  it("an out-of-order line is sorted in; pending lines stay last", () => {
    const r = mergeArrival([l(1), l(5), pending("k", "x")], [], l(3), false);
    expect(r.lines.map((x) => x.id)).toEqual([1, 3, 5, 0]);
    expect(sortLines([pending("a", "a"), l(2), l(1)]).map((x) => x.id)).toEqual([1, 2, 0]);
    expect(addUnique([l(3), l(4)], [l(1), l(2), l(3)], true).map((x) => x.id)).toEqual([1, 2, 3, 4]);
  });
});

describe("row marks", () => {
  it("groups one author within five minutes on one day, breaking at the first unread line", () => {
    const base = new Date(2025, 2, 10, 12, 0).getTime();
    const lines = [
      l(1, { t: base }),
      l(2, { t: base + 60000 }),
      l(3, { t: base + 60000 + 300000 }),
      l(4, { t: base + 400000, from: "oleg" }),
      l(5, { t: base + 401000, from: "oleg" }),
      l(6, { t: base + 86400000, from: "oleg" }),
    ];
    const m = rowMarks(lines, 5);
    expect(m.map((x) => x.grouped)).toEqual([false, true, false, false, false, false]);
    expect(m.map((x) => x.tail)).toEqual([false, true, true, true, true, true]);
    expect(m.map((x) => x.day)).toEqual([true, false, false, false, false, true]);
    expect(m.map((x) => x.unread)).toEqual([false, false, false, false, true, false]);
  });

  it("a local midnight splits lines minutes apart, and a day met again out of order gets its separator again", () => {
    const late = new Date(2025, 2, 10, 23, 58).getTime();
    const early = new Date(2025, 2, 11, 0, 1).getTime();
    const lines = [l(1, { t: late }), l(2, { t: early }), l(3, { t: early + 60000 }), l(4, { t: late + 60000 }), l(5, { t: Number.NaN })];
    const m = rowMarks(lines, 0);
    expect(m.map((x) => x.day)).toEqual([true, true, false, true, true]);
    expect(m.map((x) => x.grouped)).toEqual([false, false, true, false, false]);
    expect(m.map((x) => x.tail)).toEqual([true, false, true, true, true]);
  });
});

const room = (id: number, name: string, extra: Partial<Room> = {}): Room =>
  ({ id, name, members: [{ name: "me" }, { name: "anna" }], unread: 0, mentions: 0, muted: false, archived: false, pinned: false, pinOrder: 0, ...extra }) as Room;

describe("room list rules", () => {
  const rooms = [
    room(1, "Ёлка", { pinned: true, pinOrder: 2 }),
    room(2, "Работа", { pinned: true, pinOrder: 1 }),
    room(3, "Архив", { archived: true, mentions: 1, unread: 1 }),
    room(4, "Тихая", { muted: true, unread: 4 }),
    room(5, "Бот", { members: [{ name: "me" }, { name: "helper", agent: true }], unread: 2, last: l(1) }),
    room(6, "Альфа", { pinned: true }),
  ];

  it("orders pins by their order, then the rest by time and name", () => {
    const { pinned, others } = listRooms(rooms, "all", "");
    expect(pinned.map((r) => r.id)).toEqual([2, 1, 6]);
    expect(others.map((r) => r.id)).toEqual([5, 4]);
  });

  it("counts mentions everywhere and unread only when not muted", () => {
    expect(folderCount(rooms, "all")).toBe(1);
    expect(folderCount(rooms, "mentions")).toBe(1);
    expect(listRooms(rooms, "mentions", "").others.map((r) => r.id)).toEqual([3]);
    expect(folderCount(rooms, "archive")).toBe(1);
  });

  it.each([
    ["елка", [1]],
    ["#ann", []],
    ["@ann", [1, 2, 6, 3, 4]],
    ["#раб", [2]],
    ["help", [5]],
  ])("search %s finds %j", (q, ids) => {
    const { pinned, others } = listRooms(rooms, "all", q);
    expect([...pinned, ...others].map((r) => r.id).sort()).toEqual([...ids].sort());
  });

  it("moves a dragged pin to the target's place", () => {
    expect(reorderPins([1, 2, 3, 4], 4, 2)).toEqual([1, 4, 2, 3]);
    expect(reorderPins([1, 2, 3, 4], 1, 3)).toEqual([2, 3, 1, 4]);
  });

  it("row times and previews", () => {
    const now = new Date(2025, 2, 10, 12, 0).getTime();
    expect(rowTime(new Date(2025, 2, 10, 9, 5).getTime(), now)).toBe("09:05");
    expect(rowTime(new Date(2025, 2, 8, 9, 5).getTime(), now)).toBe("сб");
    expect(rowTime(new Date(2025, 0, 3).getTime(), now)).toBe("3 янв");
    expect(rowTime(new Date(2024, 11, 31).getTime(), now)).toBe("31.12.24");
    expect(rowPreview(room(1, "x"), "me", [])).toEqual({ prefix: "", text: "пусто", draft: false });
    expect(rowPreview(room(1, "x", { readOnly: true }), "me", []).text).toBe("комната закрыта");
    expect(rowPreview(room(1, "x", { last: l(1, { from: "me", text: "a  b" }) }), "me", [])).toEqual({ prefix: "Вы:", text: "a b", draft: false });
    expect(rowPreview(room(1, "x", { last: l(1, { failed: true }) }), "me", []).text).toBe("не удалось расшифровать");
    expect(rowPreview(room(1, "x", { draft: "черн" }), "me", [])).toEqual({ prefix: "Черновик:", text: "черн", draft: true });
    expect(sendMark(room(1, "x", { last: l(1, { own: true, status: "queued" }) }), "me")?.title).toBe("В очереди: уйдёт, когда появится связь");
    expect(sendMark(room(1, "x", { last: l(1, { own: true }) }), "me")?.kind).toBe("sent");
    expect(sendMark(room(1, "x", { last: l(1) }), "me")).toBeUndefined();
  });
});
