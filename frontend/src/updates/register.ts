// Puts the "О программе" section into the settings screen; the daily check is started by the root.
import { registerSection } from "../settings/sections";
import { AboutSection } from "./AboutSection";

export function registerUpdates(): void {
  registerSection("about", AboutSection);
}
