// Puts the conversation screens into the frame's mount points and routes files handed to a room:
// into the open view's composer, or onto the room's saved draft.
import { registerComposer, registerScreens } from "../frame/screens";
import { openViewOf } from "./data";
import { drafts } from "./drafts";
import { RoomList } from "./RoomList";
import { RoomView } from "./RoomView";
import { MediaViewer } from "../media/MediaViewer";
import { SearchPanel } from "../search/SearchPanel";
import { SharePicker } from "../share/SharePicker";

export function registerConversation(): void {
  registerScreens({ RoomList, RoomView, MediaViewer, SearchPanel, SharePicker });
  registerComposer(async (room, files) => {
    const v = openViewOf(room);
    if (v && v.addFiles(files)) return;
    await drafts.addFiles(
      room,
      files.map((f) => ({ path: f.path, name: f.name, size: f.size, caption: "", temp: false, original: false })),
    );
  });
}
