import { describe, expect, it } from "vitest";
import { botCount } from "./ManageSection";
import { splitMembers } from "./NewRoomDialog";
import { movePin } from "./roomMenu";
import { roomFlags } from "./RoomInfo";
import { boxAlert, roleLabel } from "./MembersDialog";
import { messagesText } from "./text";
import type { PanelRoom } from "./types";

const base: PanelRoom = { id: 1, name: "r", members: [], unread: 0, mentions: 0, muted: false, archived: false, pinned: false, pinOrder: 0 };

describe("room card flags", () => {
  it("lists each flag that applies, in order", () => {
    const now = new Date(2025, 2, 10, 12, 0).getTime();
    const room: PanelRoom = {
      ...base, readOnly: true, noAgents: true, retentionSecs: 86400, transcribe: true, bot: "mentions",
      support: { name: "Помощь", feed: "private", paused: true }, muted: true, mutedUntil: new Date(2025, 2, 10, 18, 0).getTime(),
    };
    expect(roomFlags(room, now)).toEqual([
      "Закрыта для переписки: только чтение",
      "Без агентов: они не читают и не пишут сюда",
      "Исчезающие сообщения: 1 день",
      "Голосовые расшифровывает сервер",
      "🤖 Ambrik: отвечает на @бот",
      "📨 Обращения: «Помощь», личная лента, приём на паузе",
      "Без звука до 18:00",
    ]);
    expect(roomFlags({ ...base, bot: "recent", botContext: 0, support: {} })).toEqual(["🤖 Ambrik: видит последние 30 сообщений", "📨 Обращения: канал подключён"]);
    expect(roomFlags(base)).toEqual([]);
  });

  it("counts messages with the Russian plural", () => {
    expect([1, 2, 5, 21, 22, 111].map(messagesText)).toEqual(["1 сообщение", "2 сообщения", "5 сообщений", "21 сообщение", "22 сообщения", "111 сообщений"]);
  });
});

describe("panel inputs", () => {
  it.each([
    ["5", 5], ["200", 200], [" 30 ", 30], ["4", undefined], ["201", undefined], ["5.5", undefined], ["", undefined], ["1e2", undefined],
  ])("bot count %j reads %j", (text, n) => expect(botCount(text)).toBe(n));

  it("splits members at runs of spaces and commas", () => {
    expect(splitMembers("maria, oleg  boris")).toEqual(["maria", "oleg", "boris"]);
    expect(splitMembers(" ,@Anna,,\tbob\n")).toEqual(["@Anna", "bob"]);
    expect(splitMembers("")).toEqual([]);
  });

  it("moves a pin one step and not past the ends", () => {
    expect(movePin([1, 2, 3], 2, -1)).toEqual([2, 1, 3]);
    expect(movePin([1, 2, 3], 2, 1)).toEqual([1, 3, 2]);
    expect(movePin([1, 2, 3], 1, -1)).toEqual([1, 2, 3]);
    expect(movePin([1, 2, 3], 3, 1)).toEqual([1, 2, 3]);
    expect(movePin([1, 2, 3], 9, 1)).toEqual([1, 2, 3]);
  });
});

describe("members dialog", () => {
  it("an invalid key never opens the warning box", () => {
    const alerts = [
      { deviceId: 1, device: "a", user: "oleg", kind: "invalid" },
      { deviceId: 2, device: "b", user: "anna", kind: "new" },
      { deviceId: 3, device: "c", user: "oleg", kind: "family-mismatch" },
    ];
    expect(boxAlert(alerts, "oleg")?.deviceId).toBe(3);
    expect(boxAlert(alerts.slice(0, 1), "oleg")).toBeUndefined();
    expect(boxAlert(alerts, "boris")).toBeUndefined();
  });

  it.each([
    [{ name: "a", role: "owner" }, "владелец"],
    [{ name: "a", role: "admin" }, "админ"],
    [{ name: "a", role: "member" }, ""],
    [{ name: "a", role: "agent", agent: true }, "🤖 агент"],
    [{ name: "a", role: "agent", agent: true, bot: true }, "🤖 Ambrik"],
    [{ name: "a", role: "agent", agent: true, support: true }, "📨 Обращения · служба"],
  ])("role of %j is %j", (m, label) => expect(roleLabel(m)).toBe(label));
});
