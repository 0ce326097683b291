// Puts the call layer into the frame and the call buttons into the room toolbar (both appear only
// when the back end reports the feature "calls"), and the "Звонки" section into the settings screen.
import { createElement } from "react";
import { registerAction } from "../kit/actionSlots";
import { registerScreens } from "../frame/screens";
import { registerSection } from "../settings/sections";
import { makeCallLayer, type LayerLink } from "./CallLayer";
import { CallsSection } from "./CallsSection";

function CallsInSettings() {
  return createElement(CallsSection, {});
}

export function registerCalls(): void {
  const link: LayerLink = { controller: null };
  registerScreens({ CallLayer: makeCallLayer(link) });
  registerSection("calls", CallsInSettings);
  const roomId = (room: unknown) => Number((room as { id?: unknown })?.id) || 0;
  registerAction({
    slot: "room",
    feature: "calls",
    id: "call-audio",
    icon: "phone",
    title: "Голосовой звонок",
    run: (room) => link.controller?.requestStart(roomId(room), false),
  });
  registerAction({
    slot: "room",
    feature: "calls",
    id: "call-video",
    icon: "video",
    title: "Видеозвонок",
    run: (room) => link.controller?.requestStart(roomId(room), true),
  });
}
