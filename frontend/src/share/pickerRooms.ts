// The rooms the share-in picker offers: every room open for writing, filtered by name ("ё" read as
// "е", a leading "#" ignored), archived rooms last, then the newest last line first.
import type { RoomView } from "../frame/rooms";
import { fold } from "../search/words";

export function pickerRooms(rooms: RoomView[], filter: string): RoomView[] {
  const q = fold(filter.trim().replace(/^#/, "").trim());
  return rooms
    .filter((r) => !r.readOnly && (q === "" || fold(r.name).includes(q)))
    .sort((a, b) => Number(!!a.archived) - Number(!!b.archived) || (Number(b.last?.t ?? 0) - Number(a.last?.t ?? 0)));
}

/** Whether the room has agents in it and lets them in. */
export function withAgents(r: RoomView): boolean {
  return (r.members ?? []).some((m) => m.agent) && !r.noAgents;
}
