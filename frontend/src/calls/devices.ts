// The page's one store of call devices: what the web view lists, the user's choice per kind (kept by
// the back end), the label last chosen per kind (to find a device again when its id changed), and
// the video quality setting. The call layer, the settings section and the voice recorder share it.
import { call, callIf, has } from "../bridge/host";
import { errorText } from "../kit/format";
import { createStore, type Store } from "../kit/store";
import { readKey, writeKey } from "../prefs/storage";
import type { QualitySetting } from "./types";

export type MediaKind = "audioinput" | "audiooutput" | "videoinput";
export const KINDS: MediaKind[] = ["audioinput", "audiooutput", "videoinput"];
export const LABELS_KEY = "velmora.callDeviceLabels";

export const kindName: Record<MediaKind, string> = { audioinput: "Микрофон", audiooutput: "Динамики", videoinput: "Камера" };

export interface DeviceEntry {
  id: string;
  label: string;
}

export interface DeviceState {
  list: Record<MediaKind, DeviceEntry[]>;
  chosen: Record<MediaKind, string>;
  quality: QualitySetting;
  loaded: boolean;
  labelled: boolean;
  error: string;
}

export interface CallDevices {
  audioInput: string;
  audioOutput: string;
  videoInput: string;
}

const empty = <T>(v: () => T): Record<MediaKind, T> => ({ audioinput: v(), audiooutput: v(), videoinput: v() });

export const initialDevices = (): DeviceState => ({
  list: empty<DeviceEntry[]>(() => []),
  chosen: empty(() => ""),
  quality: "auto",
  loaded: false,
  labelled: false,
  error: "",
});

function rememberedLabels(): Partial<Record<MediaKind, string>> {
  try {
    const v = JSON.parse(readKey(LABELS_KEY) ?? "{}");
    return v && typeof v === "object" ? v : {};
  } catch {
    return {};
  }
}

/** The device a kind really uses: the chosen one, found again by label when its id changed. */
export function effectiveDevice(s: DeviceState, kind: MediaKind, labels = rememberedLabels()): string {
  const id = s.chosen[kind];
  if (!id) return "";
  const list = s.list[kind];
  if (!s.labelled || list.some((d) => d.id === id)) return id;
  const label = labels[kind];
  if (label) {
    const same = list.find((d) => d.label === label);
    if (same) return same.id;
  }
  return "";
}

export const missingDevice = (s: DeviceState, kind: MediaKind, labels = rememberedLabels()) =>
  !!s.chosen[kind] && s.labelled && !effectiveDevice(s, kind, labels);

export function deviceLabel(s: DeviceState, kind: MediaKind, labels = rememberedLabels()): string {
  const id = effectiveDevice(s, kind, labels);
  if (!id) return "системный по умолчанию";
  return s.list[kind].find((d) => d.id === id)?.label || kindName[kind];
}

/** Keeps the usable entries per kind of a device listing. */
export function sortDevices(all: { kind: string; deviceId: string; label: string }[]): { list: DeviceState["list"]; labelled: boolean } {
  const list = empty<DeviceEntry[]>(() => []);
  let labelled = false;
  for (const d of all) {
    if (!(KINDS as string[]).includes(d.kind)) continue;
    if (!d.deviceId || d.deviceId === "default" || d.deviceId === "communications") continue;
    list[d.kind as MediaKind].push({ id: d.deviceId, label: d.label });
    if (d.label) labelled = true;
  }
  return { list, labelled };
}

export function outputSelectable(): boolean {
  return typeof HTMLMediaElement !== "undefined" && "setSinkId" in HTMLMediaElement.prototype;
}

const errName = (e: unknown) => (e && typeof e === "object" && "name" in e ? String((e as { name: unknown }).name) : "");

export function mediaErrorText(e: unknown, platform: string): string {
  switch (errName(e)) {
    case "NotAllowedError":
    case "SecurityError":
      return platform === "darwin"
        ? "Нет доступа к микрофону или камере. Разрешите его в «Системные настройки → Конфиденциальность и безопасность → Микрофон / Камера» и перезапустите Velmora."
        : "Нет доступа к микрофону или камере. Разрешите его в «Параметры → Конфиденциальность и защита → Микрофон / Камера» (доступ для классических приложений).";
    case "NotFoundError":
    case "OverconstrainedError":
      return "Микрофон или камера не найдены.";
    case "NotReadableError":
      return "Устройство занято другой программой или недоступно.";
    default:
      return errorText(e);
  }
}

/** The media-devices side of the web view, handed in so that tests can fake it. */
export interface MediaDevicesLike {
  enumerateDevices(): Promise<{ kind: string; deviceId: string; label: string }[]>;
  addEventListener(type: "devicechange", fn: () => void): void;
  removeEventListener(type: "devicechange", fn: () => void): void;
}

const browserDevices = (): MediaDevicesLike | undefined =>
  typeof navigator !== "undefined" && navigator.mediaDevices && typeof navigator.mediaDevices.enumerateDevices === "function"
    ? (navigator.mediaDevices as unknown as MediaDevicesLike)
    : undefined;

export class DeviceStore {
  readonly state: Store<DeviceState> = createStore(initialDevices());
  private loading: Promise<void> | null = null;
  private watchers = 0;
  private onChange = () => void this.enumerate();

  constructor(private media: () => MediaDevicesLike | undefined = browserDevices) {}

  /** Reads the choices once per page (again when forced), then lists the devices. */
  load(force = false): Promise<void> {
    if (this.loading && !force) return this.loading;
    this.loading = (async () => {
      let chosen = empty(() => "");
      try {
        const d = await callIf<CallDevices | null>("Calls", "Devices", null);
        if (d) chosen = { audioinput: d.audioInput ?? "", audiooutput: d.audioOutput ?? "", videoinput: d.videoInput ?? "" };
      } catch {
        /* no stored choice: the system's defaults */
      }
      this.state.set((s) => ({ ...s, chosen, loaded: true }));
      await this.enumerate();
    })();
    return this.loading;
  }

  async enumerate(): Promise<void> {
    const m = this.media();
    if (!m) return;
    let all: { kind: string; deviceId: string; label: string }[] = [];
    try {
      all = await m.enumerateDevices();
    } catch {
      all = [];
    }
    const { list, labelled } = sortDevices(all);
    this.state.set((s) => ({ ...s, list, labelled }));
  }

  /** Follows device changes until the returned function is called. */
  watch(): () => void {
    const m = this.media();
    if (this.watchers++ === 0) m?.addEventListener("devicechange", this.onChange);
    let done = false;
    return () => {
      if (done) return;
      done = true;
      if (--this.watchers === 0) m?.removeEventListener("devicechange", this.onChange);
    };
  }

  effective = (kind: MediaKind) => effectiveDevice(this.state.get(), kind);
  missing = (kind: MediaKind) => missingDevice(this.state.get(), kind);
  label = (kind: MediaKind) => deviceLabel(this.state.get(), kind);
  callDevices = () => ({ audioinput: this.effective("audioinput"), videoinput: this.effective("videoinput") });

  async choose(kind: MediaKind, id: string): Promise<void> {
    const s = this.state.get();
    const chosen = { ...s.chosen, [kind]: id };
    this.state.set({ ...s, chosen });
    const label = s.list[kind].find((d) => d.id === id)?.label;
    const labels = rememberedLabels();
    if (label) labels[kind] = label;
    else delete labels[kind];
    writeKey(LABELS_KEY, JSON.stringify(labels));
    try {
      if (has("Calls", "SetDevices"))
        await call("Calls", "SetDevices", { audioInput: chosen.audioinput, audioOutput: chosen.audiooutput, videoInput: chosen.videoinput });
      this.state.set((x) => ({ ...x, error: "" }));
    } catch (e) {
      this.state.set((x) => ({ ...x, error: "Выбор не сохранён: " + errorText(e) }));
    }
  }

  /** Sends a media element's sound to the chosen output, when the element can choose. */
  route(el: HTMLMediaElement): void {
    const sink = this.effective("audiooutput");
    const e = el as HTMLMediaElement & { sinkId?: string; setSinkId?: (id: string) => Promise<void> };
    if (typeof e.setSinkId !== "function" || e.sinkId === sink) return;
    e.setSinkId(sink).catch(() => {});
  }

  async loadQuality(): Promise<void> {
    let q: QualitySetting = "auto";
    try {
      const v = await callIf<string>("Calls", "VideoQuality", "");
      if (v === "low" || v === "medium" || v === "high" || v === "auto") q = v;
    } catch {
      q = "auto";
    }
    this.state.set((s) => ({ ...s, quality: q }));
  }

  /** Sets the quality at once; a refusal restores the old value and rejects with its text. */
  async setQuality(q: QualitySetting): Promise<void> {
    const old = this.state.get().quality;
    this.state.set((s) => ({ ...s, quality: q }));
    try {
      await call("Calls", "SetVideoQuality", q);
    } catch (e) {
      this.state.set((s) => ({ ...s, quality: old }));
      throw new Error(errorText(e));
    }
  }
}

/** The page's store; one per page, made by whoever needs it first. */
let shared: DeviceStore | null = null;
export function deviceStore(): DeviceStore {
  if (!shared) shared = new DeviceStore();
  return shared;
}
