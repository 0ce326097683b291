// Puts the voice screens into their places: the server transcription tab of the administration
// section, and the "voice" section of the settings screen (its row in the settings table decides
// where and when it shows).
import { createElement } from "react";
import { frameScreens, registerScreens } from "../frame/screens";
import { registerSection } from "../settings/sections";
import { TranscribeTab } from "./TranscribeTab";
import { VoiceSection } from "./VoiceSection";

function VoiceInSettings() {
  return createElement(VoiceSection, {});
}

export function registerVoice(): void {
  registerScreens({ AdminTabs: { ...frameScreens().AdminTabs, transcribe: TranscribeTab } });
  registerSection("voice", VoiceInSettings);
}
