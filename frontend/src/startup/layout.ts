// Following the viewport: the layout mode by width, the platform on the root element, and on
// macOS the top inset for the window's title strip while not in full screen.
import { createStore } from "../kit/store";
import { runtime } from "../bridge/host";

export type LayoutMode = "wide" | "medium" | "narrow";

export function layoutFor(width: number): LayoutMode {
  if (width >= 1100) return "wide";
  if (width >= 760) return "medium";
  return "narrow";
}

export const viewportStore = createStore<{ width: number; height: number; mode: LayoutMode }>({
  width: 1280,
  height: 800,
  mode: "wide",
});

export const platformStore = createStore<string>("");

function measure(): void {
  const width = window.innerWidth;
  const height = window.innerHeight;
  const cur = viewportStore.get();
  if (cur.width === width && cur.height === height) return;
  viewportStore.set({ width, height, mode: layoutFor(width) });
  document.documentElement.setAttribute("data-layout", layoutFor(width));
}

export function setPlatform(p: string): void {
  if (!p) return;
  platformStore.set(p);
  document.documentElement.setAttribute("data-platform", p);
  followFullScreen();
}

let fullScreenFollowed = false;

function followFullScreen(): void {
  if (fullScreenFollowed || platformStore.get() !== "darwin") return;
  fullScreenFollowed = true;
  const update = () => {
    const full = !!document.fullscreenElement || (window.innerHeight === screen.height && window.innerWidth === screen.width);
    document.documentElement.style.setProperty("--safe-top", full ? "0px" : "28px");
    document.documentElement.toggleAttribute("data-title-strip", !full);
  };
  update();
  window.addEventListener("resize", update);
  document.addEventListener("fullscreenchange", update);
}

export function startViewport(): void {
  measure();
  window.addEventListener("resize", measure);
  const rt = runtime();
  if (rt && typeof rt.Environment === "function") {
    rt.Environment().then((env) => env?.platform && setPlatform(env.platform), () => {});
  }
}
