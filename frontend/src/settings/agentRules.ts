// Where an agent may write, as the agents section changes it: the agent's rooms among the
// user's, and the room list a tick or untick sends (an empty list means every room).
import type { RoomView } from "../frame/rooms";

export interface MyAgent {
  id: number;
  name: string;
  online?: boolean;
  disabled?: boolean;
  muted?: boolean;
  rooms?: number[] | null;
  shared?: boolean;
}

export const emptyRoomsText = "Чтобы агент не писал никуда, включите «Агенту нельзя писать».";

/** The user's rooms that have the agent among their members. */
export function agentRooms(agent: MyAgent, rooms: RoomView[]): RoomView[] {
  return rooms.filter((r) => (r.members ?? []).some((m) => m.name === agent.name));
}

export function agentRoomIds(agent: MyAgent): number[] {
  return Array.isArray(agent.rooms) ? agent.rooms : [];
}

/** Whether the agent may write in the room under its current rules. */
export function roomAllowed(agent: MyAgent, room: number): boolean {
  const ids = agentRoomIds(agent);
  return ids.length === 0 || ids.includes(room);
}

/**
 * The room list to send after ticking or clearing one room: from the listed rooms, or from all
 * the agent's rooms when it may write everywhere. Nothing left is refused; all of them is sent as
 * the empty list.
 */
export function toggledRooms(agent: MyAgent, theirs: number[], room: number, on: boolean): { rooms: number[] } | { error: string } {
  const start = agentRoomIds(agent).length ? agentRoomIds(agent) : theirs;
  const next = on ? (start.includes(room) ? start : [...start, room]) : start.filter((id) => id !== room);
  if (next.length === 0) return { error: emptyRoomsText };
  if (theirs.length > 0 && theirs.every((id) => next.includes(id)) && next.every((id) => theirs.includes(id))) return { rooms: [] };
  return { rooms: next };
}

/** Choosing "Только в выбранные": only the first of the agent's rooms. */
export function onlySelectedStart(theirs: number[]): number[] | undefined {
  return theirs.length ? [theirs[0]] : undefined;
}
