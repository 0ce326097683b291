// Puts the administration section into the frame: as its own mount point for the settings
// screens, and as the settings screen itself while no other one is registered.
import { frameScreens, registerScreens } from "../frame/screens";
import { AdminSection } from "./AdminSection";
import { AdminSettings } from "./AdminSettings";

export function registerAdmin(): void {
  registerScreens({ AdminSection, Settings: frameScreens().Settings ?? AdminSettings });
}
