import { describe, expect, it } from "vitest";
import { markRuns, queryWords, shorten } from "./words";
import { highlightParts } from "../conversation/roomList";

const marked = (text: string, query: string) =>
  markRuns(text, queryWords(query))
    .map((r) => (r.hit ? `[${r.text}]` : r.text))
    .join("");

describe("query words", () => {
  it.each([
    ["  Ёлка   ЁЛКА ёжик ", ["елка", "ежик"]],
    ["мир мир\tМИР", ["мир"]],
    ["", []],
    ["   ", []],
  ])("%j", (q, want) => {
    expect(queryWords(q)).toEqual(want);
  });
});

describe("marking", () => {
  it.each([
    ["every find of every word", "Ёлка у ёлки, ель", "елк ель", "[Ёлк]а у [ёлк]и, [ель]"],
    ["overlapping finds merge", "abcdef", "abcd cde", "[abcde]f"],
    ["adjacent finds merge", "foobar baz", "foo bar", "[foobar] baz"],
    ["no find leaves the text whole", "ничего", "нет", "ничего"],
    ["a character longer in lower case keeps later marks in place", "İİ кот", "кот", "İİ [кот]"],
    ["a find inside such a character covers the character", "İstanbul", "i", "[İ]stanbul"],
    ["markup stays text", "<b>жирный</b>", "жир", "<b>[жир]ный</b>"],
  ])("%s", (_what, text, query, want) => {
    expect(marked(text, query)).toBe(want);
  });

  it("the room list marks the whole query of a name, a leading # left out", () => {
    expect(highlightParts("Семья Ёлкиных", "#ёлк")).toEqual([
      { text: "Семья ", hit: false },
      { text: "Ёлк", hit: true },
      { text: "иных", hit: false },
    ]);
  });
});

describe("shortening", () => {
  const long = "начало " + "слово ".repeat(30) + "цель " + "хвост ".repeat(30);

  it("keeps a short text whole, white space collapsed", () => {
    expect(shorten("  раз \n\n два  ", ["два"], 110)).toBe("раз два");
  });

  it.each([110, 80])("a window of %i starts a third of the width before the find", (width) => {
    const s = shorten(long, ["цель"], width);
    const inner = s.slice(1, -1);
    expect(s.startsWith("…") && s.endsWith("…")).toBe(true);
    expect([...inner].length).toBe(width);
    expect(inner.indexOf("цель")).toBe(Math.floor(width / 3));
  });

  it("starts at 0 without a find and ends at the text's end near it", () => {
    const flat = long.trim().replace(/\s+/g, " ");
    expect(shorten(long, ["нету"], 80)).toBe(flat.slice(0, 80) + "…");
    const tail = shorten("x ".repeat(100) + "конец", ["конец"], 80);
    expect(tail.startsWith("…")).toBe(true);
    expect(tail.endsWith("конец")).toBe(true);
    expect([...tail].length).toBe(81);
  });
});
