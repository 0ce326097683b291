// Browser tests of message search (the room list's search over every room and one room's search
// panel) and of the share-in picker, against the fake host; the page clock drives the pauses.
import assert from "node:assert/strict";
import { host, history, roomOf } from "./conversation.mjs";
import { setTheme } from "./fakeCalls.mjs";

const T0 = new Date("2025-03-10T12:00:00+03:00").getTime();

// SearchMessages inside the page: answers by query and kind; "план" answers slowly, "индекс"
// says the index is building on its first run.
const searchSetup = `(fake) => {
  window.__reqs = [];
  let indexRuns = 0;
  const line = (id, extra) => ({ id, t: ${T0} - id * 60000, from: id % 2 ? "anna" : "oleg", text: "Сообщение номер " + id, ...extra });
  const hits = (n, extra) => Array.from({ length: n }, (_, i) => ({ room: 1, line: line(i + 1, extra ? extra(i + 1) : {}) }));
  const idle = { building: false, done: 0, total: 0 };
  fake.handle("App.SearchMessages", (req) => {
    window.__reqs.push(req);
    const answer = (h, extra = {}) => ({ hits: h, cut: false, index: idle, ...extra });
    if (req.room !== 0) {
      if (req.text === "много") return answer(hits(200));
      if (req.text === "ошибка") return Promise.reject("слишком длинный запрос");
      return answer(hits(3));
    }
    if (req.text === "индекс") {
      indexRuns++;
      return answer([], { index: indexRuns <= 3 ? { building: true, done: 420, total: 1000 } : idle });
    }
    if (req.text === "сто") return answer(req.kind === "" ? hits(100) : []);
    if (req.text.startsWith("план")) {
      const slow = req.text === "план";
      const mark = slow ? "старый" : "новый";
      let h = [];
      if (req.kind === "") h = hits(7, (id) => ({ text: mark + " план номер " + id + " " + "длинный текст ".repeat(10) }));
      if (req.kind === "attachment") h = hits(1, () => ({ text: "", file: { id: 9, name: "план-" + mark + ".pdf", size: 1000, kind: "file" } }));
      if (req.kind === "link") h = [{ room: 7, line: line(3, { text: "см. (https://example.org/план)." }) }];
      return new Promise((res) => setTimeout(() => res(answer(h, { cut: !slow })), slow ? 1000 : 10));
    }
    return answer([]);
  });
}`;

const both = (...fns) => `(fake) => { ${fns.map((f) => `(${f})(fake);`).join(" ")} }`;
// The page clock runs on with real time after it is installed; pausing makes the pauses exact.
const pause = async (page) => page.clock.pauseAt(new Date((await page.evaluate(() => Date.now())) + 1000));
// The clock belongs to the browser context that every test's page shares: a test that pauses it
// lets it run again however it ends.
const resumed = (run) => async (t) => {
  try {
    await run(t);
  } finally {
    await t.page.clock.resume().catch(() => {});
  }
};
const reqs = (page) => page.evaluate(() => window.__reqs);

const rooms = [roomOf(1, "Проект Альфа"), roomOf(2, "Семья")];

export const searchTests = [
  {
    name: "global search: short, room and person queries stay local; three requests 250 ms after typing; the newest run wins",
    run: resumed(async ({ page, open, shot }) => {
      await open(host({ "App.Rooms": rooms }), { clock: true, setup: both(history({ total: 40 }), searchSetup) });
      const box = page.getByRole("searchbox", { name: "Поиск комнат, людей и сообщений" });
      await page.getByRole("option", { name: /^Проект Альфа/ }).waitFor();
      await pause(page);
      for (const q of ["п", "#план", "@план"]) {
        await box.fill(q);
        await page.clock.runFor(1000);
      }
      assert.deepEqual(await reqs(page), [], JSON.stringify(await reqs(page)));
      await page.getByText("Найдено в сообщениях").count().then((n) => assert.equal(n, 0));

      await box.fill("пла");
      await page.clock.runFor(100);
      await box.fill("план");
      await page.clock.runFor(249);
      assert.deepEqual(await reqs(page), [], JSON.stringify(await reqs(page)));
      await page.clock.runFor(1);
      await page.waitForFunction(() => window.__reqs.length === 3);
      assert.deepEqual(await reqs(page), ["", "attachment", "link"].map((kind) => ({ room: 0, text: "план", from: "", since: 0, until: 0, kind, limit: 100 })));
      await page.getByText("Ищем в сообщениях…").waitFor();
      await box.fill("план Б");
      await page.clock.runFor(250);
      await page.waitForFunction(() => window.__reqs.length === 6);
      await page.clock.runFor(20);
      const results = page.getByRole("region", { name: "Найдено в сообщениях" });
      await results.getByText("план-новый.pdf").waitFor();
      // The slow answers of the first run come later and are dropped.
      await page.clock.runFor(1500);
      await page.waitForTimeout(100);
      assert.equal(await results.getByText("план-старый.pdf").count(), 0);
      await results.getByText("Слова короче трёх букв ищутся медленным перебором", { exact: false }).waitFor();
      const messages = results.getByRole("group", { name: "Сообщения" });
      assert.equal(await messages.locator(".search-hit").count(), 5);
      await messages.getByRole("button", { name: "Показать все" }).click();
      assert.equal(await messages.locator(".search-hit").count(), 7);
      await messages.getByRole("button", { name: "Свернуть" }).waitFor();
      // Marks land on the words; a hit's text is shortened to 80 around them.
      assert.deepEqual(await messages.locator(".search-hit").first().locator("mark").allTextContents(), ["план"]);
      const text = await messages.locator(".search-hit .hit-text").first().textContent();
      assert.ok([...text].length <= 81, text);
      const link = results.getByRole("group", { name: "Ссылки" });
      await link.getByText("комната 7").waitFor();
      assert.equal(await link.locator(".hit-text").textContent(), "https://example.org/план");
      await page.waitForTimeout(100);
      await shot("search-global-light");
      await setTheme(page, "dark");
      await shot("search-global-dark");
      await setTheme(page, "light");

      await messages.locator(".search-hit").nth(2).click();
      await page.locator('[data-line-id="i-3"].highlight').waitFor();
    }),
  },
  {
    name: "global search: 100+ at 100 hits, the building note and its repeat, nothing found",
    run: resumed(async ({ page, open }) => {
      await open(host({ "App.Rooms": rooms }), { clock: true, setup: both(history({ total: 10 }), searchSetup) });
      const box = page.getByRole("searchbox", { name: "Поиск комнат, людей и сообщений" });
      await page.getByRole("option", { name: /^Проект Альфа/ }).waitFor();
      await pause(page);
      await box.fill("сто");
      await page.clock.runFor(250);
      const messages = page.getByRole("group", { name: "Сообщения" });
      await messages.getByText("100+").waitFor();
      await box.fill("индекс");
      await page.clock.runFor(250);
      await page.getByText("Индекс ещё строится (42%): более старые сообщения пока могут не находиться.").waitFor();
      await page.getByText("В сообщениях на этом устройстве ничего не найдено.").waitFor();
      const before = (await reqs(page)).length;
      await page.clock.runFor(2000);
      await page.waitForFunction((n) => window.__reqs.length === n + 3, before);
      await page.getByText("Индекс ещё строится", { exact: false }).waitFor({ state: "detached" });
      await page.clock.runFor(5000);
      assert.equal((await reqs(page)).length, before + 3);
    }),
  },
  {
    name: "room search panel: focus, one request 200 ms after typing, the 200 hint, Up, Down and Enter, a custom period",
    run: resumed(async ({ page, open, shot }) => {
      await open(host({ "App.Rooms": [roomOf(1, "Проект Альфа", { retentionSecs: 86400 })] }), { clock: true, setup: both(history({ total: 300 }), searchSetup) });
      await page.getByRole("button", { name: "Поиск в комнате" }).click();
      await pause(page);
      const field = page.getByRole("searchbox", { name: "Поиск в # Проект Альфа" });
      await field.waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Поиск в # Проект Альфа");
      await page.getByText("Поиск по всей истории на этом устройстве, сервер запросов не видит. Сообщения с истёкшим сроком хранения не ищутся.").waitFor();
      await field.pressSequentially("много");
      await page.clock.runFor(199);
      assert.deepEqual(await reqs(page), [], JSON.stringify(await reqs(page)));
      await page.clock.runFor(1);
      await page.getByText("Показаны последние 200 совпадений, уточните запрос").waitFor();
      assert.deepEqual(await reqs(page), [{ room: 1, text: "много", from: "", since: 0, until: 0, kind: "", limit: 200 }]);
      const list = page.getByRole("listbox", { name: "Найденные сообщения" });
      const selected = () => list.locator('[aria-selected="true"]').getAttribute("data-hit-index");
      assert.equal(await selected(), "0");
      await field.press("ArrowUp");
      assert.equal(await selected(), "199");
      await field.press("ArrowDown");
      await field.press("ArrowDown");
      assert.equal(await selected(), "1");
      await page.waitForTimeout(100);
      await shot("search-room-light");
      await setTheme(page, "dark");
      await shot("search-room-dark");
      await setTheme(page, "light");
      // The jump waits for animation frames, which run only while the clock does.
      await page.clock.resume();
      await field.press("Enter");
      await page.locator('[data-line-id="i-2"].highlight').waitFor();
      await pause(page);

      await page.getByRole("button", { name: "Фильтры" }).click();
      const filters = page.getByRole("group", { name: "Фильтры поиска" });
      assert.deepEqual(await filters.getByLabel("Автор").locator("option").allTextContents(), ["Все участники", "alex", "anbot (агент)", "anna", "oleg"]);
      await filters.getByLabel("Период").selectOption("custom");
      await filters.getByLabel("С", { exact: true }).fill("2025-03-05");
      await filters.getByLabel("По", { exact: true }).fill("2025-03-01");
      await page.waitForFunction(() => window.__reqs.at(-1).since > 0);
      const last = (await reqs(page)).at(-1);
      assert.equal(last.since, new Date("2025-03-05T00:00:00+03:00").getTime());
      assert.equal(last.until, 0);
      await filters.getByRole("button", { name: "Сбросить фильтры" }).click();
      await field.fill("ошибка");
      await page.clock.runFor(200);
      await page.getByText("слишком длинный запрос").waitFor();
      await field.press("Escape");
      await field.waitFor({ state: "detached" });
    }),
  },
  {
    name: "share-in picker: files, filter with # and ё, removal, archived rooms last, read-only rooms absent",
    run: resumed(async ({ page, open, shot }) => {
      const share = {
        files: [
          { path: "/home/alex/Фото/a.jpg", name: "a.jpg", size: 2048 },
          { path: "/home/alex/b.pdf", name: "b.pdf", size: 1048576 },
        ],
        skipped: ["c.lnk: ярлыки не отправляются"],
      };
      const list = [
        roomOf(1, "Проект Альфа", { last: { id: 1, t: T0 - 3000, from: "anna", text: "…" } }),
        roomOf(2, "Ёлка", { last: { id: 2, t: T0 - 1000, from: "anna", text: "…" } }),
        roomOf(3, "Архив ёлок", { archived: true, last: { id: 3, t: T0, from: "anna", text: "…" } }),
        roomOf(4, "Закрытая ёлка", { readOnly: true, last: { id: 4, t: T0, from: "anna", text: "…" } }),
        roomOf(5, "Без агентов", { noAgents: true, last: { id: 5, t: T0 - 5000, from: "anna", text: "…" } }),
      ];
      await open(host({ "App.Rooms": list, "System.TakeShare": { $seq: [share, { files: [], skipped: [] }] } }), { setup: history({ total: 5 }) });
      const dlg = page.getByRole("dialog", { name: "Отправить файлы: 2" });
      await dlg.waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Найти комнату");
      await dlg.getByText("Всего 1.0 МБ").waitFor();
      await dlg.getByText("c.lnk: ярлыки не отправляются").waitFor();
      assert.equal(await dlg.getByText("a.jpg").getAttribute("title"), "/home/alex/Фото/a.jpg");
      const rows = () => dlg.locator(".share-room-name").allTextContents();
      assert.deepEqual(await rows(), ["# Ёлка", "# Проект Альфа", "# Без агентов", "# Архив ёлок"]);
      await dlg.getByRole("listitem").filter({ hasText: "Проект Альфа" }).getByText("🤖 с агентом").waitFor();
      assert.equal(await dlg.getByRole("listitem").filter({ hasText: "Без агентов" }).getByText("🤖 с агентом").count(), 0);
      await dlg.getByRole("listitem").filter({ hasText: "Архив ёлок" }).getByText("в архиве").waitFor();
      await shot("share-picker-light");
      await setTheme(page, "dark");
      await shot("share-picker-dark");
      await setTheme(page, "light");
      const filter = dlg.getByRole("searchbox", { name: "Найти комнату" });
      await filter.fill("#ел");
      assert.deepEqual(await rows(), ["# Ёлка", "# Архив ёлок"]);
      await filter.fill("ЁЛКА");
      assert.deepEqual(await rows(), ["# Ёлка"]);
      await filter.fill("зз");
      await dlg.getByText("Комнат не найдено").waitFor();
      await filter.fill("");
      await dlg.getByRole("button", { name: "Убрать b.pdf" }).click();
      assert.equal(await dlg.getByText("Всего", { exact: false }).count(), 0);
      await dlg.getByRole("button", { name: "Убрать a.jpg" }).click();
      await dlg.getByText("Файлов не осталось").waitFor();
      assert.equal(await dlg.locator(".share-room").first().isDisabled(), true);
      await page.keyboard.press("Escape");
      await dlg.waitFor({ state: "detached" });
    }),
  },
  {
    name: "share-in picker: choosing a room puts the chosen files into it and opens it",
    run: resumed(async ({ page, open }) => {
      const share = { files: [{ path: "/home/alex/a.jpg", name: "a.jpg", size: 10 }, { path: "/home/alex/b.pdf", name: "b.pdf", size: 20 }], skipped: [] };
      await open(host({ "App.Rooms": rooms, "App.UIState": { room: 1, scroll: 0, folder: "all" }, "System.TakeShare": { $seq: [share, { files: [], skipped: [] }] } }), {
        setup: history({ total: 5 }),
      });
      const dlg = page.getByRole("dialog", { name: "Отправить файлы: 2" });
      await dlg.waitFor();
      await dlg.getByRole("button", { name: "Убрать b.pdf" }).click();
      await dlg.getByRole("listitem").filter({ hasText: "Семья" }).click();
      await dlg.waitFor({ state: "detached" });
      await page.waitForSelector('[data-active-room="2"]');
      await page.locator(".composer-file").getByText("a.jpg").waitFor();
      assert.equal(await page.locator(".composer-file").getByText("b.pdf").count(), 0);
    }),
  },
];
