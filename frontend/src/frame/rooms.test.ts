import { describe, expect, it } from "vitest";
import { applyRoomEvent, navigationOrder, neighbourRoom, nextUnreadRoom, titleFor, unreadTotal, type RoomView } from "./rooms";
import { shouldAutoLock } from "./autoLock";
import { commandForKey } from "./keys";

const room = (id: number, name: string, extra: Partial<RoomView> = {}): RoomView => ({
  id, name, members: [{ name: "me" }], unread: 0, mentions: 0, muted: false, archived: false, pinned: false, pinOrder: 0,
  last: { t: 1000 - id }, ...extra,
});

describe("unread total", () => {
  it("counts a muted room only when it has mentions", () => {
    expect(unreadTotal([room(1, "a", { unread: 3 }), room(2, "b", { unread: 5, muted: true })])).toBe(3);
    expect(unreadTotal([room(1, "a", { unread: 3 }), room(2, "b", { unread: 5, muted: true, mentions: 1 })])).toBe(8);
    expect(titleFor(0)).toBe("Velmora");
    expect(titleFor(8)).toBe("(8) Velmora");
  });
});

describe("room events", () => {
  it("replaces keeping the last line, inserts at the top, and removes a left room", () => {
    const list = [room(1, "a"), room(2, "b")];
    const upd = applyRoomEvent(list, { ...room(2, "b2"), last: undefined }, "me");
    expect(upd.map((r) => r.name)).toEqual(["a", "b2"]);
    expect(upd[1].last).toEqual({ t: 998 });
    expect(applyRoomEvent(list, room(3, "c"), "me").map((r) => r.id)).toEqual([3, 1, 2]);
    expect(applyRoomEvent(list, { ...room(1, "a"), members: [{ name: "other" }] }, "me").map((r) => r.id)).toEqual([2]);
  });
});

describe("room navigation", () => {
  const rooms = [
    room(1, "Яблоко"),
    room(2, "арбуз", { pinned: true, pinOrder: 2 }),
    room(3, "Банан", { pinned: true, pinOrder: 1 }),
    room(4, "ёлка", { pinned: true }),
    room(5, "Дыня", { archived: true, unread: 4 }),
    room(6, "Вишня", { unread: 2, muted: true }),
    room(7, "Груша", { unread: 1, last: { t: 5000 } }),
  ];

  it("orders pinned rooms by pin order, then the rest by last line", () => {
    expect(navigationOrder(rooms, "all").map((r) => r.id)).toEqual([3, 2, 4, 7, 1, 6]);
    expect(navigationOrder(rooms, "archive").map((r) => r.id)).toEqual([5]);
    expect(navigationOrder(rooms, "unread").map((r) => r.id)).toEqual([7, 6]);
  });

  it("moves to the neighbour, wrapping; the first when the active room is filtered out", () => {
    const order = navigationOrder(rooms, "all");
    expect(neighbourRoom(order, 3, 1)).toBe(2);
    expect(neighbourRoom(order, 3, -1)).toBe(6);
    expect(neighbourRoom(order, 6, 1)).toBe(3);
    expect(neighbourRoom(order, 5, 1)).toBe(3);
    expect(neighbourRoom(order, 5, -1)).toBe(6);
    expect(neighbourRoom([room(1, "a")], 1, 1)).toBeUndefined();
    expect(neighbourRoom([], 1, 1)).toBeUndefined();
  });

  it("finds the next unread room that counts", () => {
    const order = navigationOrder(rooms, "all");
    expect(nextUnreadRoom(order, 3)).toBe(7);
    expect(nextUnreadRoom(order, 7)).toBeUndefined();
    expect(nextUnreadRoom(navigationOrder([...rooms, room(8, "Киви", { unread: 1, muted: true, mentions: 1 })], "all"), 7)).toBe(8);
  });
});

describe("auto-lock", () => {
  const base = { now: 16 * 60000, lastActivity: 0, minutes: 15, noLock: false, recording: false };
  it.each([
    [{}, true],
    [{ now: 15 * 60000 }, false],
    [{ minutes: 0 }, false],
    [{ noLock: true }, false],
    [{ recording: true }, false],
  ])("%j → %s", (patch, want) => {
    expect(shouldAutoLock({ ...base, ...patch })).toBe(want);
  });
});

describe("keys", () => {
  const k = (key: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
    key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods,
  });
  it.each([
    [k("k", { ctrlKey: true }), false, "goto"],
    [k("K", { ctrlKey: true }), false, "goto"],
    [k("k", { metaKey: true }), true, "goto"],
    [k("k", { metaKey: true }), false, undefined],
    [k("k", { ctrlKey: true, shiftKey: true }), false, undefined],
    [k(",", { ctrlKey: true }), false, "settings"],
    [k("/", { ctrlKey: true }), false, "shortcuts"],
    [k("Tab", { ctrlKey: true }), true, "next-room"],
    [k("Tab", { ctrlKey: true, shiftKey: true }), false, "prev-room"],
    [k("ArrowDown", { altKey: true }), false, "next-room"],
    [k("ArrowUp", { altKey: true }), false, "prev-room"],
    [k("ArrowDown", { altKey: true, shiftKey: true }), false, "next-unread"],
    [k("ArrowUp", { altKey: true, shiftKey: true }), false, undefined],
    [k("ArrowDown", { altKey: true }), true, undefined],
    [k("ArrowDown", { altKey: true, metaKey: true }), true, "next-room"],
    [k("F6"), false, "region-next"],
    [k("F6", { shiftKey: true }), false, "region-prev"],
  ])("%j on mac=%s", (e, mac, want) => {
    expect(commandForKey(e, mac)).toBe(want);
  });
});
