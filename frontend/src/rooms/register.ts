// Puts the room panels into the frame's mount points.
import { registerScreens } from "../frame/screens";
import { DevicesDialog } from "./DevicesDialog";
import { InviteDialog } from "./InviteDialog";
import { MembersDialog } from "./MembersDialog";
import { NewRoomDialog } from "./NewRoomDialog";
import { RoomPanel } from "./RoomPanel";

export function registerRooms(): void {
  registerScreens({ InfoPanel: RoomPanel, NewRoomDialog, InviteDialog, DevicesDialog, MembersDialog });
}
