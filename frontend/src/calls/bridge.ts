// The engine's bridge over the page's bound `Calls` object.
import { call, has } from "../bridge/host";
import type { CallsBridge, ICEServer } from "./types";

/** Whether the program offers calls at all (the call layer mounts nothing otherwise). */
export const callsAvailable = (): boolean => has("Calls", "Start");

export function hostCallsBridge(): CallsBridge {
  return {
    start: (room, video) => call<string>("Calls", "Start", room, video),
    accept: (id, video) => call<void>("Calls", "Accept", id, video),
    decline: (id) => call<void>("Calls", "Decline", id),
    hangup: (id) => call<void>("Calls", "Hangup", id),
    signal: (id, device, kind, data) => call<void>("Calls", "Signal", id, device, kind, data),
    iceServers: () => call<ICEServer[] | null>("Calls", "ICEServers").then((l) => l ?? []),
    logAppend: (id, lines) => call<void>("Calls", "LogAppend", id, lines),
  };
}
