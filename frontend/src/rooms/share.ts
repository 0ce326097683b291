// Passing a link on: the clipboard, and the web view's share sheet where it exists. A share the
// user cancelled copies nothing; any other share failure copies the link instead.
import { copyText } from "../bridge/host";

export function canShare(): boolean {
  return typeof navigator !== "undefined" && typeof navigator.share === "function";
}

/** Shares the link; "shared", "cancelled", or "copied" after a share that failed otherwise. */
export async function shareLink(title: string, link: string): Promise<"shared" | "cancelled" | "copied" | "failed"> {
  try {
    await navigator.share({ title, text: link });
    return "shared";
  } catch (e) {
    if (e && typeof e === "object" && (e as { name?: string }).name === "AbortError") return "cancelled";
    try {
      return (await copyText(link)) ? "copied" : "failed";
    } catch {
      return "failed";
    }
  }
}
