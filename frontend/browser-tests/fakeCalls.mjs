// What the browser tests ask the fake host: the calls of a bound method, events sent into the
// page, and the page's theme for a screenshot.

/** The argument lists of every call of `key` ("App.Rooms") so far. */
export const calls = (page, key) => page.evaluate((k) => window.__fake.callsOf(k), key);

/** Sends the event `ev` with `payload` to the page, as the back end would. */
export const emit = (page, ev, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [ev, payload]);

/** Waits until `key` was called `n` times, then gives its calls. */
export async function waitCalls(page, key, n = 1) {
  await page.waitForFunction(([k, n]) => window.__fake.callsOf(k).length >= n, [key, n], { timeout: 10000 });
  return calls(page, key);
}

/** Sets the document's theme; the short pause lets the theme's transitions settle before a screenshot. */
export async function setTheme(page, theme) {
  await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
  await page.waitForTimeout(250);
}
