import { describe, expect, it } from "vitest";
import { sendRecording } from "./sendVoice";

function host(methods: Record<string, (...a: unknown[]) => unknown>) {
  const calls: [string, unknown[]][] = [];
  return {
    calls,
    has: (n: string) => n in methods,
    call: async <T,>(n: string, ...a: unknown[]) => {
      calls.push([n, a]);
      return (await methods[n](...a)) as T;
    },
  };
}

const rec = { data: new Blob([new Uint8Array([1, 2, 3])], { type: "audio/webm" }), type: "audio/webm", ext: ".webm", duration: 5012.6, samples: [1.4, 200.6, 0] };
const staged = { path: "staged:1", name: "recording.webm", size: 3, caption: "", temp: true, original: false };

describe("sending a recording", () => {
  it("stages the bytes as \"recording\" with the extension, then sends whole numbers", async () => {
    const h = host({ StageClipboard: () => staged, SendVoice: () => null, DropStaged: () => null });
    await sendRecording(h, 4, rec, 77);
    expect(h.calls).toEqual([
      ["StageClipboard", ["recording.webm", "audio/webm", "AQID"]],
      ["SendVoice", [4, staged, 5013, [1, 201, 0], 77]],
    ]);
  });

  it("drops the staged copy when the send is refused, and passes the refusal on", async () => {
    const h = host({ StageClipboard: () => staged, SendVoice: () => Promise.reject("голосовое короче 2 секунд не отправляется"), DropStaged: () => Promise.reject("x") });
    await expect(sendRecording(h, 4, rec, 0)).rejects.toBe("голосовое короче 2 секунд не отправляется");
    expect(h.calls.map((c) => c[0])).toEqual(["StageClipboard", "SendVoice", "DropStaged"]);
  });

  it("says voice messages come with an update when the program lacks SendVoice", async () => {
    const h = host({ StageClipboard: () => staged });
    await expect(sendRecording(h, 4, rec, 0)).rejects.toThrow("голосовые появятся с обновлением Velmora");
    expect(h.calls).toEqual([]);
  });
});
