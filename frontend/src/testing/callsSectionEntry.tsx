// Entry for the browser tests' bundle of the "Звонки" settings section alone, mounted over the
// page until the settings screen registers it.
import { createRoot } from "react-dom/client";
import { CallsSection } from "../calls/CallsSection";
import { NoticeArea } from "../kit/NoticeArea";

function mount(): void {
  const el = document.createElement("div");
  el.style.cssText = "position:fixed;inset:0;z-index:20;overflow:auto;padding:24px;background:var(--c-bg);color:var(--c-text)";
  document.body.append(el);
  // This bundle has its own notice stack, shown beside the section.
  createRoot(el).render(
    <>
      <CallsSection />
      <NoticeArea />
    </>,
  );
}

Object.assign(window, { velmoraCallsSection: { mount } });
