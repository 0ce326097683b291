// Puts the administration section into the frame: as its own mount point, as the settings
// screen's "admin" section, and as the settings screen itself while no other one is registered.
import { createElement } from "react";
import { frameScreens, registerScreens } from "../frame/screens";
import { registerSection, type SectionProps } from "../settings/sections";
import { AdminSection } from "./AdminSection";
import { AdminSettings } from "./AdminSettings";

function AdminInSettings({ status }: SectionProps) {
  return createElement(AdminSection, { status });
}

export function registerAdmin(): void {
  registerScreens({ AdminSection, Settings: frameScreens().Settings ?? AdminSettings });
  registerSection("admin", AdminInSettings);
}
