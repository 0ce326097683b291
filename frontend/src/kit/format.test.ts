import { describe, expect, it } from "vitest";
import { countText, dayLabel, errorText, loginProblem, modKey, plural, sizeText, timeDifference, timeOfDay } from "./format";
import { avatarColor, initials } from "./avatarText";
import { placeBeside, placeMenu } from "./placement";
import { wordMatches } from "./confirm";

describe("plural", () => {
  it.each([
    [0, "many"], [1, "one"], [2, "few"], [4, "few"], [5, "many"], [11, "many"], [12, "many"], [14, "many"],
    [21, "one"], [22, "few"], [25, "many"], [101, "one"], [111, "many"], [112, "many"], [122, "few"], [1001, "one"],
  ])("%d takes %s", (n, form) => {
    expect(plural(n, "one", "few", "many")).toBe(form);
  });

  it("builds a count text", () => {
    expect(countText(3, "файл", "файла", "файлов")).toBe("3 файла");
    expect(countText(11, "файл", "файла", "файлов")).toBe("11 файлов");
  });
});

describe("formatters", () => {
  it("gives error texts", () => {
    expect(errorText("неверный пароль")).toBe("неверный пароль");
    expect(errorText(new Error("сбой"))).toBe("сбой");
    expect(errorText(42)).toBe("42");
  });

  it.each([
    [0, "0 Б"], [1023, "1023 Б"], [1024, "1 КБ"], [1536, "2 КБ"], [1048575, "1024 КБ"],
    [1048576, "1.0 МБ"], [5347737, "5.1 МБ"], [1073741824, "1.00 ГБ"], [3006477107, "2.80 ГБ"],
  ])("size %d is %s", (n, text) => {
    expect(sizeText(n)).toBe(text);
  });

  it("gives times and days", () => {
    const now = new Date(2025, 2, 10, 15, 30);
    expect(timeOfDay(new Date(2025, 2, 10, 7, 5))).toBe("07:05");
    expect(dayLabel(new Date(2025, 2, 10, 1, 0), now)).toBe("Сегодня");
    expect(dayLabel(new Date(2025, 2, 9, 23, 59), now)).toBe("Вчера");
    expect(dayLabel(new Date(2025, 0, 3), now)).toBe("3 января");
  });

  it("names the modifier key", () => {
    expect(modKey("MacIntel")).toBe("⌘");
    expect(modKey("iPad")).toBe("⌘");
    expect(modKey("linux")).toBe("Ctrl");
  });

  it.each([
    ["", ""],
    ["a", "Логин: не короче двух знаков"],
    ["x".repeat(33), "Логин: не длиннее 32 знаков"],
    ["Alex", "Логин: только латиница строчными, цифры и . - _"],
    ["алекс", "Логин: только латиница строчными, цифры и . - _"],
    ["a.b-c_9", ""],
  ])("login %j", (login, problem) => {
    expect(loginProblem(login)).toBe(problem);
  });

  it("gives the time difference in a room of two", () => {
    const now = Date.UTC(2025, 2, 10, 12, 0);
    const members = [{ name: "me" }, { name: "kate", timeZone: "Asia/Kolkata" }, { name: "bot", agent: true }];
    expect(timeDifference(members, "me", now, 3 * 3600)).toEqual({ name: "kate", zone: "Asia/Kolkata", time: "17:30", diff: "+2:30 ч" });
    expect(timeDifference([{ name: "me" }, { name: "ny", timeZone: "America/New_York" }], "me", now, 3 * 3600)?.diff).toBe("\u22127 ч");
    expect(timeDifference([{ name: "me" }, { name: "m", timeZone: "Europe/Moscow" }], "me", now, 3 * 3600)).toBeUndefined();
    expect(timeDifference([{ name: "me" }, { name: "a", timeZone: "Asia/Tokyo" }, { name: "b" }], "me", now, 0)).toBeUndefined();
  });
});

describe("avatar", () => {
  it.each([
    ["alex", false, "AL"], ["maria.ivanova", false, "MI"], ["#общий чат", true, "ОЧ"], ["#семья", true, "С"],
    ["@bot_helper", false, "BH"], ["", false, "?"], ["#", true, "?"],
  ])("initials of %j", (name, room, want) => {
    expect(initials(name, room)).toBe(want);
  });

  it("picks a stable colour by hash", () => {
    // "ab": (97 * 31 + 98) = 3105, 3105 mod 8 = 1 → 2
    expect(avatarColor("ab")).toBe(2);
    expect(avatarColor("")).toBe(1);
    expect(avatarColor("очень длинное имя пользователя")).toBe(avatarColor("очень длинное имя пользователя"));
  });
});

describe("placement", () => {
  const vp = { width: 1000, height: 700 };
  const rect = (left: number, top: number, w = 40, h = 30) => ({ left, top, right: left + w, bottom: top + h, width: w, height: h });

  it("goes below, flips above near the bottom, and keeps inside", () => {
    expect(placeBeside(rect(100, 100), { width: 200, height: 100 }, vp)).toEqual({ left: 100, top: 134 });
    expect(placeBeside(rect(100, 650), { width: 200, height: 100 }, vp)).toEqual({ left: 100, top: 546 });
    expect(placeBeside(rect(900, 100), { width: 200, height: 100 }, vp, { align: "start" })).toEqual({ left: 796, top: 134 });
    expect(placeBeside(rect(100, 100), { width: 200, height: 100 }, vp, { side: "above" })).toEqual({ left: 100, top: 134 });
    expect(placeBeside(rect(500, 300), { width: 100, height: 50 }, vp, { align: "center", side: "above", gap: 6 })).toEqual({ left: 470, top: 244 });
  });

  it("opens a menu above an anchor near the bottom edge", () => {
    expect(placeMenu({ width: 200, height: 300 }, vp, undefined, rect(50, 600))).toEqual({ left: 50, top: 296 });
    expect(placeMenu({ width: 200, height: 300 }, vp, undefined, rect(50, 100))).toEqual({ left: 50, top: 134 });
    expect(placeMenu({ width: 200, height: 300 }, vp)).toEqual({ left: 8, top: 8 });
    expect(placeMenu({ width: 200, height: 300 }, vp, { x: 950, y: 690 })).toEqual({ left: 792, top: 392 });
  });
});

describe("confirmation word", () => {
  it.each([
    [" удалить ", "Удалить", true],
    ["УДАЛИТЬ", "Удалить", true],
    ["всё", "ВСЕ", true],
    ["все", "Всё", true],
    ["удали", "Удалить", false],
  ])("%j against %j", (typed, word, ok) => {
    expect(wordMatches(typed, word)).toBe(ok);
  });
});
