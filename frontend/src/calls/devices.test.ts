import { describe, expect, it } from "vitest";
import { deviceLabel, effectiveDevice, initialDevices, mediaErrorText, missingDevice, sortDevices, type DeviceState } from "./devices";

const headset = { id: "new-id", label: "USB Headset" };
function state(o: Partial<DeviceState>): DeviceState {
  return { ...initialDevices(), loaded: true, ...o };
}
const mics = (chosen: string, list: { id: string; label: string }[], labelled: boolean) =>
  state({ chosen: { audioinput: chosen, audiooutput: "", videoinput: "" }, list: { audioinput: list, audiooutput: [], videoinput: [] }, labelled });

describe("device rules", () => {
  const labels = { audioinput: "USB Headset" };
  it.each<[string, DeviceState, string, boolean, string]>([
    ["nothing chosen", mics("", [headset], true), "", false, "системный по умолчанию"],
    ["chosen and listed", mics("new-id", [headset], true), "new-id", false, "USB Headset"],
    ["id changed after reconnecting: found by its label", mics("old-id", [headset], true), "new-id", false, "USB Headset"],
    ["no labels yet: the chosen id as it is", mics("old-id", [{ id: "x", label: "" }], false), "old-id", false, "Микрофон"],
    ["gone for good: system default, marked missing", mics("old-id", [{ id: "other", label: "Built-in" }], true), "", true, "системный по умолчанию"],
    ["listed without a label", mics("x", [{ id: "x", label: "" }, headset], true), "x", false, "Микрофон"],
  ])("%s", (_n, s, eff, missing, label) => {
    expect(effectiveDevice(s, "audioinput", labels)).toBe(eff);
    expect(missingDevice(s, "audioinput", labels)).toBe(missing);
    expect(deviceLabel(s, "audioinput", labels)).toBe(label);
  });

  it("a listing keeps real ids per kind and says whether any has a label", () => {
    const got = sortDevices([
      { kind: "audioinput", deviceId: "default", label: "Default" },
      { kind: "audioinput", deviceId: "communications", label: "Comm" },
      { kind: "audioinput", deviceId: "", label: "" },
      { kind: "audioinput", deviceId: "m1", label: "" },
      { kind: "videoinput", deviceId: "c1", label: "Cam" },
      { kind: "audiooutput", deviceId: "s1", label: "" },
    ]);
    expect(got.list).toEqual({ audioinput: [{ id: "m1", label: "" }], audiooutput: [{ id: "s1", label: "" }], videoinput: [{ id: "c1", label: "Cam" }] });
    expect(got.labelled).toBe(true);
    expect(sortDevices([{ kind: "audioinput", deviceId: "m1", label: "" }]).labelled).toBe(false);
  });
});

describe("media error texts", () => {
  const err = (name: string, message = "boom") => Object.assign(new Error(message), { name });
  const allowOther = "Нет доступа к микрофону или камере. Разрешите его в «Параметры → Конфиденциальность и защита → Микрофон / Камера» (доступ для классических приложений).";
  const allowMac =
    "Нет доступа к микрофону или камере. Разрешите его в «Системные настройки → Конфиденциальность и безопасность → Микрофон / Камера» и перезапустите Velmora.";
  it.each([
    ["NotAllowedError", "darwin", allowMac],
    ["SecurityError", "darwin", allowMac],
    ["NotAllowedError", "linux", allowOther],
    ["SecurityError", "windows", allowOther],
    ["NotFoundError", "linux", "Микрофон или камера не найдены."],
    ["OverconstrainedError", "linux", "Микрофон или камера не найдены."],
    ["NotReadableError", "linux", "Устройство занято другой программой или недоступно."],
    ["AbortError", "linux", "boom"],
  ])("%s on %s", (name, platform, want) => expect(mediaErrorText(err(name), platform)).toBe(want));

  it("a plain text error stays as it is", () => expect(mediaErrorText("звонки недоступны: аккаунт закрыт", "linux")).toBe("звонки недоступны: аккаунт закрыт"));
});
