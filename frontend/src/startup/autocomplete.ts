// Switches off the browser's form autocomplete: every input and text area without its own
// "autocomplete" attribute gets "off", now and whenever one is added later.

function mark(root: ParentNode): void {
  if (root instanceof Element && (root.tagName === "INPUT" || root.tagName === "TEXTAREA") && !root.hasAttribute("autocomplete")) {
    root.setAttribute("autocomplete", "off");
  }
  for (const el of root.querySelectorAll("input:not([autocomplete]), textarea:not([autocomplete])")) {
    el.setAttribute("autocomplete", "off");
  }
}

export function autocompleteOff(doc: Document = document): MutationObserver {
  mark(doc);
  const obs = new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) if (n instanceof Element) mark(n);
  });
  obs.observe(doc.documentElement, { childList: true, subtree: true });
  return obs;
}
