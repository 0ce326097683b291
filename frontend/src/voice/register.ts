// Puts the voice screens into the frame's mount points: the server transcription tab of the
// administration section. The settings section "voice" is handed to the settings screen's
// registry where it is built (see `voiceSection`).
import { frameScreens, registerScreens } from "../frame/screens";
import { TranscribeTab } from "./TranscribeTab";

export function registerVoice(): void {
  registerScreens({ AdminTabs: { ...frameScreens().AdminTabs, transcribe: TranscribeTab } });
}
