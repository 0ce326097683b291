import { describe, expect, it } from "vitest";
import { splitLinks } from "./links";
import { insertAt, mentionWord, suggest, takeMention } from "./mentions";

const links = (t: string) => splitLinks(t).filter((p) => p.href).map((p) => [p.text, p.href]);

describe("web addresses in text", () => {
  it.each([
    ["(см. https://example.org/a), дальше", [["https://example.org/a", "https://example.org/a"]]],
    ["https://ru.wikipedia.org/wiki/Foo_(bar) ок", [["https://ru.wikipedia.org/wiki/Foo_(bar)", "https://ru.wikipedia.org/wiki/Foo_(bar)"]]],
    ["зайди на www.example.com.", [["www.example.com", "https://www.example.com"]]],
    ["www.localhost тут", []],
    ["https:// пусто", []],
    ["«http://a.b/c»", [["http://a.b/c", "http://a.b/c"]]],
    ["xhttp://a.b нет", []],
    ["HTTPS://A.B/?q=1!?", [["HTTPS://A.B/?q=1", "HTTPS://A.B/?q=1"]]],
    ["два http://a.b и\u00a0http://c.d", [["http://a.b", "http://a.b"], ["http://c.d", "http://c.d"]]],
  ])("%s", (text, want) => expect(links(text)).toEqual(want));

  it("keeps every character of the text in order", () => {
    const t = "<img src=x onerror=alert(1)> https://a.b/x, ок";
    expect(splitLinks(t).map((p) => p.text).join("")).toBe(t);
    expect("https://a.b/" + "x".repeat(2040)).toHaveLength(2052);
    expect(links("https://a.b/" + "x".repeat(2040))).toEqual([]);
  });
});

describe("mentions", () => {
  const members = [{ name: "me" }, { name: "anna" }, { name: "anbot", agent: true }, { name: "Andrei" }, { name: "oleg" }];

  it("finds the word before the caret", () => {
    expect(mentionWord("привет @an", 10)).toBe("an");
    expect(mentionWord("@", 1)).toBe("");
    expect(mentionWord("mail@an", 7)).toBeUndefined();
    expect(mentionWord("@an дальше", 10)).toBeUndefined();
  });

  it("lists agents first, case-insensitive, never the user, at most eight", () => {
    expect(suggest(members, "me", "an").map((m) => m.name)).toEqual(["anbot", "anna", "Andrei"]);
    expect(suggest(members, "me", "").map((m) => m.name)).toEqual(["anbot", "anna", "Andrei", "oleg"]);
    const many = Array.from({ length: 12 }, (_, i) => ({ name: "u" + i }));
    expect(suggest(many, "me", "u")).toHaveLength(8);
  });

  it("takes a suggestion and inserts the at sign", () => {
    expect(takeMention("hi @an x", 6, "anna")).toEqual({ text: "hi @anna  x", caret: 9 });
    expect(insertAt("hi", 2)).toEqual({ text: "hi @", caret: 4 });
    expect(insertAt("hi ", 3)).toEqual({ text: "hi @", caret: 4 });
    expect(insertAt("@", 1)).toEqual({ text: "@", caret: 1 });
    expect(insertAt("", 0)).toEqual({ text: "@", caret: 1 });
  });
});
