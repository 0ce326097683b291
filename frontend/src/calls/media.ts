// Opening the call's microphone and camera: the constraints of a call, the fall-back to the system's
// default devices when a chosen one is gone, and the hints each track gets.
import type { DeviceKind } from "./types";

export interface ChosenDevices {
  audioinput: string;
  videoinput: string;
}

export function audioConstraints(device: string): MediaTrackConstraints {
  const c: MediaTrackConstraints = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };
  if (device) c.deviceId = { exact: device };
  return c;
}

export function videoConstraints(device: string): MediaTrackConstraints {
  const c: MediaTrackConstraints = { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } };
  if (device) c.deviceId = { exact: device };
  return c;
}

export const constraintsFor = (kind: DeviceKind, device: string) => (kind === "audioinput" ? audioConstraints(device) : videoConstraints(device));

export function callConstraints(devices: ChosenDevices, video: boolean): MediaStreamConstraints {
  return { audio: audioConstraints(devices.audioinput), video: video ? videoConstraints(devices.videoinput) : false };
}

const errName = (e: unknown) => (e && typeof e === "object" && "name" in e ? String((e as { name: unknown }).name) : "");

export interface Opened {
  stream: MediaStream;
  /** The kinds whose chosen device was not found, so the system's default is used. */
  fellBack: DeviceKind[];
}

/** Asks for the call's media; a chosen device that is gone gives way to the system's default. */
export async function openCallMedia(
  getUserMedia: (c: MediaStreamConstraints) => Promise<MediaStream>,
  devices: ChosenDevices,
  video: boolean,
): Promise<Opened> {
  try {
    return { stream: await getUserMedia(callConstraints(devices, video)), fellBack: [] };
  } catch (e) {
    const chosen: DeviceKind[] = [];
    if (devices.audioinput) chosen.push("audioinput");
    if (video && devices.videoinput) chosen.push("videoinput");
    const name = errName(e);
    if (chosen.length === 0 || (name !== "OverconstrainedError" && name !== "NotFoundError")) throw e;
    const stream = await getUserMedia(callConstraints({ audioinput: "", videoinput: "" }, video));
    return { stream, fellBack: chosen };
  }
}

export const isNotReadable = (e: unknown) => errName(e) === "NotReadableError";

export function hintTrack(track: MediaStreamTrack, enabled: boolean): void {
  try {
    track.contentHint = track.kind === "audio" ? "speech" : "motion";
  } catch {
    /* a track without hints plays the same */
  }
  track.enabled = enabled;
}
