// The room operations: one call of the bound method of the same meaning each, so the panel, the
// menu and the dialogs change a room only through here.
import { call, has } from "../bridge/host";

const app = <T = unknown>(name: string, ...args: unknown[]) => call<T>("App", name, ...args);

export const setPinned = (room: number, on: boolean) => app("SetPinned", room, on);
export const setPinOrder = (rooms: number[]) => app("SetPinOrder", rooms);
export const setArchived = (room: number, on: boolean) => app("SetArchived", room, on);
export const setMuted = (room: number, on: boolean) => app("SetMuted", room, on);
export const muteFor = (room: number, minutes: number) => app("MuteFor", room, minutes);
export const setRoomNotify = (room: number, mode: string) => app("SetRoomNotify", room, mode);
export const setRoomSound = (room: number, sound: string) => app("SetRoomSound", room, sound);
export const setRoomQuiet = (room: number, mode: string, from: number, to: number) => app("SetRoomQuiet", room, mode, from, to);
export const setRoomRemind = (room: number, mode: string, every: number, times: number) => app("SetRoomRemind", room, mode, every, times);
export const setRoomClosed = (room: number, closed: boolean) => app("SetRoomClosed", room, closed);
export const updateRoom = (room: number, readOnly: boolean, noAgents: boolean, seconds: number) => app("UpdateRoom", room, readOnly, noAgents, seconds);
export const clearRoom = (room: number) => app("ClearRoom", room);
export const clearHistory = (room: number) => app("ClearHistory", room);
/** Leaving is removing the own login. */
export const leave = (room: number, login: string) => app("RemoveMember", room, login);
export const setRoomTranscribe = (room: number, on: boolean) => app("SetRoomTranscribe", room, on);
export const setRoomBot = (room: number, mode: string, context = 0) => app("SetRoomBot", room, mode, context);

/** Whether the back end has the method behind an operation (controls of missing ones are hidden). */
export const can = (method: string) => has("App", method);
