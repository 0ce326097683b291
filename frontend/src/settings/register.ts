// Puts the settings screen into the frame and the sections of this folder into the registry.
// Other screens register their own sections with `registerSection` from ./sections.
import { registerScreens } from "../frame/screens";
import { registerSection } from "./sections";
import { SettingsScreen } from "./SettingsScreen";
import { GeneralSection } from "./sections/General";
import { AppearanceSection } from "./sections/Appearance";
import { NotificationsSection } from "./sections/Notifications";
import { SecuritySection } from "./sections/Security";
import { AgentsSection } from "./sections/Agents";
import { StorageSection } from "./sections/Storage";
import { SharesSection } from "./sections/Shares";

export function registerSettings(): void {
  registerScreens({ Settings: SettingsScreen });
  registerSection("general", GeneralSection);
  registerSection("appearance", AppearanceSection);
  registerSection("notifications", NotificationsSection);
  registerSection("security", SecuritySection);
  registerSection("agents", AgentsSection);
  registerSection("storage", StorageSection);
  registerSection("shares", SharesSection);
}
