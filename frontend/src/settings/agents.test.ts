import { beforeAll, describe, expect, it } from "vitest";
import { agentRooms, emptyRoomsText, onlySelectedStart, toggledRooms, type MyAgent } from "./agentRules";
import { cloudState, dayWord, defaultCloudLogin, lastUseText } from "./cloudAgents";
import type { RoomView } from "../frame/rooms";

beforeAll(() => {
  process.env.TZ = "Europe/Moscow";
});

const room = (id: number, names: string[]): RoomView =>
  ({ id, name: "r" + id, members: names.map((name) => ({ name })), unread: 0, mentions: 0, muted: false, archived: false, pinned: false, pinOrder: 0 }) as RoomView;

describe("agent room rules", () => {
  const rooms = [room(1, ["alex", "bot"]), room(2, ["alex"]), room(3, ["alex", "bot"]), room(4, ["bot"])];
  const agent = (r?: number[] | null): MyAgent => ({ id: 9, name: "bot", rooms: r });

  it("the agent's rooms are the user's rooms it is a member of", () => {
    expect(agentRooms(agent(), rooms).map((r) => r.id)).toEqual([1, 3, 4]);
  });

  it.each([
    ["clearing one of every room lists the rest", [], 3, false, { rooms: [1, 4] }],
    ["clearing from a list", [1, 3], 3, false, { rooms: [1] }],
    ["clearing the last ticked room is refused", [3], 3, false, { error: emptyRoomsText }],
    ["ticking the last missing room sends every room as empty", [1, 3], 4, true, { rooms: [] }],
    ["ticking a room adds it", [1], 3, true, { rooms: [1, 3] }],
    ["a missing list counts as every room", null, 1, false, { rooms: [3, 4] }],
  ])("%s", (_n, current, id, on, want) => {
    expect(toggledRooms(agent(current), [1, 3, 4], id, on)).toEqual(want);
  });

  it("only selected rooms starts with the first of the agent's rooms, and needs one", () => {
    expect(onlySelectedStart([3, 4])).toEqual([3]);
    expect(onlySelectedStart([])).toBeUndefined();
  });
});

describe("cloud agents", () => {
  it.each([
    ["alex", "alex-claude"],
    ["Maria", "maria-claude"],
    ["a".repeat(30), "a".repeat(30) + "-c"],
    ["", "-claude"],
  ])("the default login for %j is %j", (login, want) => {
    expect(defaultCloudLogin(login)).toBe(want);
    expect([...defaultCloudLogin(login)].length).toBeLessThanOrEqual(32);
  });

  const at = (s: string) => new Date(s + "+03:00").getTime();
  const now = at("2025-03-10T12:00:00");
  it.each([
    ["never", undefined, "ссылкой ещё не пользовались"],
    ["zero is never", 0, "ссылкой ещё не пользовались"],
    ["today at 9:40", at("2025-03-10T09:40:00") / 1000, "ссылкой пользовались сегодня, 9:00–10:00"],
    ["yesterday at 23:10", at("2025-03-09T23:10:00") / 1000, "ссылкой пользовались вчера, 23:00–0:00"],
    ["earlier this year", at("2025-02-03T15:00:00") / 1000, "ссылкой пользовались 03.02, 15:00–16:00"],
    ["another year", at("2024-12-31T08:59:00") / 1000, "ссылкой пользовались 31.12.2024, 8:00–9:00"],
  ])("last use %s", (_n, t, want) => {
    expect(lastUseText(t, now)).toBe(want);
  });

  it("yesterday across a month boundary", () => {
    expect(dayWord(new Date(at("2025-02-28T10:00:00")), new Date(at("2025-03-01T10:00:00")))).toBe("вчера");
  });

  it.each([
    [{ name: "x", locked: true, linked: true, readOnly: true }, "заперт, пока Claude не обратится по ссылке (сервер перезапускался) · только чтение"],
    [{ name: "x", linked: true, connected: true }, "подключён"],
    [{ name: "x", linked: true, readOnly: true }, "ссылка есть, нет связи с сервером · только чтение"],
    [{ name: "x", readOnly: true }, "ссылка отключена"],
  ])("state of %j", (a, want) => {
    expect(cloudState(a)).toBe(want);
  });
});
