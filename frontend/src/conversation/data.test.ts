import { afterEach, describe, expect, it, vi } from "vitest";
import {
  around,
  clip,
  failureClass,
  problemText,
  guessFirstUnread,
  linePreview,
  newSendKey,
  newer,
  readersOf,
  sendFiles,
  showRoom,
  toggleReaction,
  tooLong,
  linesById,
  requestJump,
  takeJump,
  claimRoom,
} from "./data";
import type { LineView } from "./types";

const line = (id: number, extra: Partial<LineView> = {}): LineView => ({ id, t: id * 1000, from: "anna", text: "t" + id, ...extra });

function fakeApp(methods: Record<string, (...a: unknown[]) => unknown>) {
  const calls: [string, unknown[]][] = [];
  const App: Record<string, (...a: unknown[]) => Promise<unknown>> = {};
  for (const [k, fn] of Object.entries(methods)) {
    App[k] = (...a) => {
      calls.push([k, a]);
      return Promise.resolve(fn(...a));
    };
  }
  (globalThis as { window?: unknown }).window = { velmora: { App } };
  return calls;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("previews", () => {
  it.each([
    [{ text: "hello   world\n again " }, "hello world again"],
    [{ text: "две  слова", file: { id: 1, name: "report.pdf", size: 1, kind: "file" } }, "📄 report.pdf · две слова"],
    [{ text: "", file: { id: 1, name: "a.ogg", size: 1, kind: "audio", voice: true } }, "🎤 Голосовое сообщение"],
    [{ text: "", link: { name: "big.iso" } }, "📦 big.iso"],
  ])("%j previews as %s", (l, want) => {
    expect(linePreview(l as LineView)).toBe(want);
  });

  it("a 200-character text keeps 89 characters and the ellipsis", () => {
    const p = linePreview({ text: "я".repeat(200) } as LineView);
    expect([...p].length).toBe(90);
    expect(p.endsWith("я…")).toBe(true);
    expect(clip("😀".repeat(5), 3)).toBe("😀😀…");
  });
});

describe("send failures", () => {
  it.each([
    ["32768 bytes of ASCII", "a".repeat(32768), false],
    ["32769 bytes of ASCII", "a".repeat(32769), true],
    ["blanks around a text at the limit", "  " + "a".repeat(32768) + "\n", false],
    ["16384 two-byte letters", "ж".repeat(16384), false],
    ["16385 two-byte letters", "ж".repeat(16385), true],
    ["8192 four-byte emoji", "😀".repeat(8192), false],
    ["8192 emoji and one more byte", "😀".repeat(8192) + "a", true],
  ])("%s: too long is %s", (_what, text, want) => expect(tooLong(text)).toBe(want));

  it.each([
    ["Нет связи с сервером, попробуйте через минуту", "failed"],
    ["сообщение слишком длинное (больше 32 КБ)", "failed"],
    ["Сервер недоступен", "failed"],
    ["unknown room 7", "failed"],
    ["сервер не ответил: сообщение могло дойти", "unknown"],
    ["что-то странное", "unknown"],
  ])("%s is %s", (text, cls) => expect(failureClass(text)).toBe(cls));

  it.each([
    [{ status: "unknown" }, "результат неизвестен"],
    [{ status: "unknown", note: "", error: "  " }, "результат неизвестен"],
    [{ status: "unknown", error: "сервер не ответил: сообщение могло дойти" }, "результат неизвестен: сервер не ответил: сообщение могло дойти"],
    [{ status: "unknown", note: "ждёт связи с сервером", error: "другое" }, "результат неизвестен: ждёт связи с сервером"],
    [{ status: "failed", error: "нет связи с сервером" }, "не отправлено: нет связи с сервером"],
    [{ status: "failed" }, "не отправлено"],
    [{ status: "queued", note: "ждёт связи с сервером" }, "в очереди: ждёт связи с сервером"],
  ] as const)("problem line of %o reads %s", (line, text) => expect(problemText(line)).toBe(text));

  it("send keys are unique and well-formed", () => {
    const a = newSendKey(1700000000000);
    const b = newSendKey(1700000000000);
    expect(a).toMatch(/^l-[0-9a-z]+-[0-9a-z]+$/);
    expect(a.startsWith("l-" + (1700000000000).toString(36) + "-")).toBe(true);
    expect(a).not.toBe(b);
  });
});

describe("readers and reactions", () => {
  it("readers are the receipts at or beyond the line", () => {
    const r = [{ name: "anna", upTo: 10 }, { name: "oleg", upTo: 5 }];
    expect(readersOf(r, 5)).toEqual(["anna", "oleg"]);
    expect(readersOf(r, 6)).toEqual(["anna"]);
    expect(readersOf(r, 0)).toEqual([]);
  });

  it("toggles the user's reaction locally", () => {
    const list = [
      { emoji: "👍", count: 1, mine: true, users: ["me"] },
      { emoji: "❤", count: 1, mine: false, users: ["anna"] },
    ];
    expect(toggleReaction(list, "👍", "me").map((r) => r.emoji)).toEqual(["❤"]);
    const plus = toggleReaction(list, "❤", "me");
    expect(plus[1]).toEqual({ emoji: "❤", count: 2, mine: true, users: ["anna", "me"] });
    expect(toggleReaction(list, "🔥", "me")[2]).toEqual({ emoji: "🔥", count: 1, mine: true, users: ["me"] });
    expect(list[1].count).toBe(1);
  });
});

describe("fallbacks for older back ends", () => {
  it("OpenRoom stands in for ShowRoom and guesses the first unread line", async () => {
    const lines = [line(1), line(2, { own: true }), line(3), line(4, { own: true }), line(5)];
    const calls = fakeApp({ OpenRoom: () => lines });
    const p = await showRoom(9, 150, 2);
    expect(calls).toEqual([["OpenRoom", [9, 150]]]);
    expect(p.firstUnread).toBe(3);
    expect(p.receipts).toEqual([]);
    expect(guessFirstUnread(lines, 9)).toBe(0);
    await showRoom(9, 150, 200);
    expect(calls[1]).toEqual(["OpenRoom", [9, 220]]);
  });

  it("Older stands in for Newer, HistoryAround and lines by id", async () => {
    const all = Array.from({ length: 10 }, (_, i) => line(i + 1));
    const calls = fakeApp({ Older: () => all });
    expect((await newer(1, 4, 3)).map((l) => l.id)).toEqual([5, 6, 7]);
    expect((await around(1, 5, 2, 1)).map((l) => l.id)).toEqual([3, 4, 5, 6]);
    expect(await around(1, 99, 2, 1)).toEqual([]);
    expect((await linesById(1, [2, 9])).map((l) => l.id)).toEqual([2, 9]);
    expect(calls[0][1]).toEqual([1, Number.MAX_SAFE_INTEGER, 1048576]);
  });

  it("without SendFiles each file goes alone, then the captions, then the text", async () => {
    const calls = fakeApp({ SendFile: () => null, SendMessage: () => null });
    await sendFiles(3, [
      { path: "/a", name: "a", size: 1, caption: " первая ", temp: false, original: false },
      { path: "/b", name: "b", size: 1, caption: "", temp: false, original: false },
    ], "текст", 7);
    expect(calls.map(([m, a]) => [m, a.slice(0, 3)])).toEqual([
      ["SendFile", [3, "/a"]],
      ["SendFile", [3, "/b"]],
      ["SendMessage", [3, "первая", 0]],
      ["SendMessage", [3, "текст", 7]],
    ]);
  });

  it("without either method nothing is sent and the reason is ours, in Russian", async () => {
    const calls = fakeApp({ SendMessage: () => null });
    await expect(
      sendFiles(3, [{ path: "/a", name: "a", size: 1, caption: "", temp: false, original: false }], "текст", 0),
    ).rejects.toThrow("отправка файлов в этой версии программы недоступна");
    expect(calls).toEqual([]);
  });

  it("SendFiles gets only the six fields of files that have a path", async () => {
    const calls = fakeApp({ SendFiles: () => null });
    await sendFiles(3, [
      { path: "/a", name: "a", size: 1, caption: "", temp: false, original: true, busy: true, id: 5 } as never,
      { path: "", name: "x", size: 0, caption: "", temp: true, original: false },
    ], "t", 0);
    expect(calls[0][1]).toEqual([3, [{ path: "/a", name: "a", size: 1, caption: "", temp: false, original: true }], "t", 0]);
  });
});

describe("jump requests", () => {
  it("a room that is not open takes its jump when it opens next; an open one jumps at once", () => {
    requestJump(4, 40);
    expect(takeJump(4)).toBe(40);
    expect(takeJump(4)).toBe(0);
    const jumped: number[] = [];
    const release = claimRoom(5, { jumpTo: (l) => jumped.push(l), addFiles: () => true });
    requestJump(5, 7);
    expect(jumped).toEqual([7]);
    release();
    requestJump(5, 8);
    expect(jumped).toEqual([7]);
    expect(takeJump(5)).toBe(8);
  });
});

vi.useRealTimers();
