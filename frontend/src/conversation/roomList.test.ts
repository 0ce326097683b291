import { describe, expect, it } from "vitest";
import { rowPreview } from "./roomList";
import type { LineView, Room } from "./types";

const room = (last: Partial<LineView>): Room =>
  ({
    id: 1, name: "x", members: [{ name: "me" }, { name: "anna" }], unread: 0, mentions: 0, muted: false, archived: false, pinned: false, pinOrder: 0,
    last: { id: 1, t: 1741600000000, from: "anna", text: "", ...last },
  }) as Room;

describe("room row previews", () => {
  it.each([
    ["a document, its caption left out", { file: { id: 1, name: "report.pdf", size: 1, kind: "file" }, text: "см.  итог" }, "📄 report.pdf"],
    ["a voice message", { file: { id: 2, name: "v.ogg", size: 1, kind: "audio", voice: true }, text: "" }, "🎤 Голосовое сообщение"],
    ["a file-link card", { link: { name: "big.iso" }, text: "" }, "📦 big.iso"],
    ["plain text", { text: "  раз\n\nдва  " }, "раз два"],
    ["a line deleted for everybody", { deleted: true, text: "" }, "Сообщение удалено"],
    ["a deleted attachment", { deleted: true, file: { id: 3, name: "old.pdf", size: 1, kind: "file" }, text: "" }, "Сообщение удалено"],
    ["a line that failed to decrypt", { failed: true, text: "" }, "не удалось расшифровать"],
  ])("%s", (_what, last, want) => {
    expect(rowPreview(room(last as Partial<LineView>), "me", [])).toEqual({ prefix: "anna:", text: want, draft: false });
  });
});
