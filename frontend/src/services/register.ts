// Puts the Ambrik and support sections into the administration area as its "bot" and "support"
// tabs (the tab row shows them to the owner when the back end offers their methods).
import { frameScreens, registerScreens } from "../frame/screens";
import { BotTab } from "./BotTab";
import { SupportTab } from "./SupportTab";

export function registerServices(): void {
  registerScreens({ AdminTabs: { ...frameScreens().AdminTabs, bot: BotTab, support: SupportTab } });
}
