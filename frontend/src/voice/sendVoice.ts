// Sending a finished recording: staged as a file, then handed to `SendVoice`; a refused send
// drops the staged copy again.
import type { DraftFile } from "../conversation/types";
import type { Recording } from "./unsent";

export interface SendHost {
  has(name: string): boolean;
  call<T>(name: string, ...args: unknown[]): Promise<T>;
}

/** Base64 of the bytes, in slices so a long recording does not overflow the argument list. */
export async function blobBase64(b: Blob): Promise<string> {
  const bytes = new Uint8Array(await b.arrayBuffer());
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

export async function sendRecording(host: SendHost, room: number, rec: Recording, replyId: number): Promise<void> {
  if (!host.has("SendVoice")) throw new Error("голосовые появятся с обновлением Velmora");
  const staged = await host.call<DraftFile>("StageClipboard", "recording" + rec.ext, rec.type, await blobBase64(rec.data));
  try {
    await host.call("SendVoice", room, staged, Math.round(rec.duration), rec.samples.map((v) => Math.round(v)), replyId);
  } catch (e) {
    await host.call("DropStaged", staged).catch(() => {});
    throw e;
  }
}
