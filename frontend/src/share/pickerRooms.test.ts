import { describe, expect, it } from "vitest";
import { pickerRooms } from "./pickerRooms";
import type { RoomView } from "../frame/rooms";

const room = (id: number, name: string, t: number, extra: Partial<RoomView> = {}): RoomView =>
  ({ id, name, members: [], unread: 0, mentions: 0, muted: false, archived: false, pinned: false, pinOrder: 0, last: { t }, ...extra }) as RoomView;

const rooms = [
  room(1, "Ёлка", 100),
  room(2, "Работа", 300),
  room(3, "Архив ёлки", 900, { archived: true }),
  room(4, "Закрытая ёлка", 999, { readOnly: true }),
  room(5, "Новости", 200),
];

describe("share-in picker rooms", () => {
  it.each([
    ["", [2, 5, 1, 3]],
    ["#елк", [1, 3]],
    ["  ЁЛК ", [1, 3]],
    ["раб", [2]],
    ["нет такой", []],
  ])("filter %j", (filter, want) => {
    expect(pickerRooms(rooms, filter).map((r) => r.id)).toEqual(want);
  });
});
