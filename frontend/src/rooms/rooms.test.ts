import { describe, expect, it } from "vitest";
import { hhmm, minutesOf, mutedText, remindText, retentionWords } from "./text";
import { filterItems, groupByMonth, hostOf, sortItems, durationText, type SharedItem } from "./shared";
import { readUI } from "./uiState";
import { validDays, inviteLink } from "./invite";
import { loginProblem } from "../kit/format";

describe("room panel words", () => {
  it.each([
    [0, "выключены"],
    [3600, "1 час"],
    [604800, "7 дней"],
    [172800, "2 дн."],
    [7200, "2 ч"],
    [5400, "90 мин."],
    [90, "2 мин."],
  ])("retention %i s reads %s", (s, text) => expect(retentionWords(s)).toBe(text));

  it("mute end: time today, day and month another day, none without an end", () => {
    const now = new Date(2025, 2, 10, 12, 0).getTime();
    expect(mutedText(new Date(2025, 2, 10, 20, 5).getTime(), now)).toBe("до 20:05");
    expect(mutedText(new Date(2025, 2, 12, 9, 30).getTime(), now)).toBe("до 12 марта 09:30");
    expect(mutedText(0, now)).toBe("пока не включите");
  });

  it("reminders take «раза» only for one", () => {
    expect(remindText(5, 1)).toBe("каждые 5 мин., до 1 раза");
    expect(remindText(15, 2)).toBe("каждые 15 мин., до 2 раз");
  });

  it("minutes of the day both ways", () => {
    expect(hhmm(425)).toBe("07:05");
    expect(hhmm(1380)).toBe("23:00");
    expect(minutesOf("7:5")).toBe(425);
    expect(minutesOf("23:00")).toBe(1380);
    expect(minutesOf("8")).toBe(480);
    expect(minutesOf("")).toBe(0);
  });

  it("a stored folder outside the five reads as all", () => {
    expect(readUI({ room: 4, scroll: 12, folder: "archive" })).toEqual({ room: 4, scroll: 12, folder: "archive" });
    expect(readUI({ folder: "секретная" })).toEqual({ room: 0, scroll: 0, folder: "all" });
    expect(readUI(null).folder).toBe("all");
  });
});

const item = (line: number, t: number, extra: Partial<SharedItem> = {}): SharedItem => ({ line, t, from: "maria", kind: "file", ...extra });

describe("shared materials lists", () => {
  it("finds every word in name, address, text or author, reading ё as е and ignoring case", () => {
    const items = [
      item(1, 1, { name: "Елка на даче.jpg", from: "boris" }),
      item(2, 2, { name: "Елка.jpg", from: "maria" }),
      item(3, 3, { url: "https://www.example.org/ёж", text: "про ежа", from: "oleg" }),
    ];
    expect(filterItems(items, "ёлка BORIS").map((i) => i.line)).toEqual([1]);
    expect(filterItems(items, "  ").map((i) => i.line)).toEqual([1, 2, 3]);
    expect(filterItems(items, "example ежа").map((i) => i.line)).toEqual([3]);
  });

  it("orders: new with line ties, old the exact reverse, names with numbers, sizes", () => {
    const items = [
      item(1, 100, { name: "отчёт 10.pdf", size: 5 }),
      item(2, 100, { name: "Отчёт 2.pdf", size: 50 }),
      item(3, 300, { name: "акт.pdf", size: 5 }),
    ];
    expect(sortItems(items, "new").map((i) => i.line)).toEqual([3, 2, 1]);
    expect(sortItems(items, "old").map((i) => i.line)).toEqual([1, 2, 3]);
    expect(sortItems(items, "name").map((i) => i.line)).toEqual([3, 2, 1]);
    expect(sortItems(items, "size").map((i) => i.line)).toEqual([2, 3, 1]);
    const links = [item(4, 1, { url: "https://b.example" }), item(5, 2, { url: "https://a.example" })];
    expect(sortItems(links, "name").map((i) => i.line)).toEqual([5, 4]);
  });

  it("month headings for date orders only, one per run of a month", () => {
    const mar = new Date(2025, 2, 5).getTime();
    const feb = new Date(2025, 1, 20).getTime();
    const items = [item(3, mar), item(2, mar - 1000), item(1, feb)];
    expect(groupByMonth(items, "new").map((g) => [g.title, g.items.length])).toEqual([["Март 2025", 2], ["Февраль 2025", 1]]);
    expect(groupByMonth(items, "size").map((g) => [g.title, g.items.length])).toEqual([["", 3]]);
    expect(groupByMonth([], "new")).toEqual([]);
  });

  it("hosts and durations", () => {
    expect(hostOf("https://www.Example.org/a?b")).toBe("example.org");
    expect(hostOf("not a url")).toBe("not a url");
    expect(durationText(65_400)).toBe("1:05");
    expect(durationText(3_725_000)).toBe("1:02:05");
    expect(durationText(undefined)).toBe("0:00");
  });
});

describe("invites", () => {
  it("announces at least seven days", () => {
    const now = Date.UTC(2025, 2, 10);
    expect(validDays(now + 3 * 86400000, now)).toBe(7);
    expect(validDays(now + 30 * 86400000, now)).toBe(30);
    expect(validDays(now + 10 * 86400000 - 3600000, now)).toBe(10);
  });

  it("shows the page when there is one", () => {
    expect(inviteLink({ uri: "velmora://h?invite=1", page: "https://h/join#invite=1", expires: 0 })).toBe("https://h/join#invite=1");
    expect(inviteLink({ uri: "velmora://h?invite=1", expires: 0 })).toBe("velmora://h?invite=1");
  });

  it.each([
    ["", ""],
    ["a", "Логин: не короче двух знаков"],
    ["a".repeat(33), "Логин: не длиннее 32 знаков"],
    ["Maria", "Логин: только латиница строчными, цифры и . - _"],
    ["мария", "Логин: только латиница строчными, цифры и . - _"],
    ["maria.k-2_", ""],
  ])("family login %j gives %j", (login, text) => expect(loginProblem(login)).toBe(text));
});
