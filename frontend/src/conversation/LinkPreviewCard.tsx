// The card under a message whose text holds a web address: the site, the page's title in bold and
// its description, asked only while link previews are on; a click opens the address outside.
import { useEffect, useState } from "react";
import { openExternal } from "../bridge/host";
import { useStore } from "../kit/store";
import { media } from "../media/store";
import { siteOf, type Preview } from "./linkPreviews";

export function LinkPreviewCard({ url }: { url: string }) {
  const store = media();
  const on = !!useStore(store.settings)?.linkPreview;
  const [preview, setPreview] = useState<Preview | null>(null);
  useEffect(() => store.start(), [store]);
  useEffect(() => {
    if (!on || !store.previewsAllowed()) return;
    let alive = true;
    store.linkPreview(url).then((p) => alive && setPreview(p));
    return () => void (alive = false);
  }, [url, on]);
  if (!on || !preview) return null;
  return (
    <button
      type="button"
      className="link-preview"
      title={url}
      onClick={(e) => {
        e.stopPropagation();
        openExternal(url);
      }}
    >
      <span className="link-site">{siteOf(preview, url)}</span>
      {preview.title && <strong className="link-title">{preview.title}</strong>}
      {preview.description && <span className="link-desc">{preview.description}</span>}
    </button>
  );
}
