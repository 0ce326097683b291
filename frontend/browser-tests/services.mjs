// Browser tests of the Ambrik and support sections of the administration area against the fake
// host: the bot's form with its usage, support channel cards with the QR picture (decoded) and
// the site code, the new channel form and the weekly summary. Screenshots, light and dark, go to
// test-results/.
import assert from "node:assert/strict";
import jsQR from "jsqr";
import { adminHost, openAdmin, shots, tab, waitCalls } from "./admin.mjs";
import { calls } from "./fakeCalls.mjs";

const owner = { hasAccount: true, unlocked: true, online: true, username: "alex", server: "chat.example.org", role: "owner", deviceId: 7, roomsLoaded: true, serverVersion: "v1.8.0" };
const T0 = new Date("2025-03-10T12:00:00+03:00").getTime();
const H = 3600000;

const prompt = "Ты Ambrik, помощник в семейном и рабочем чате Velmora. Отвечай кратко и по делу.";
const botView = {
  key_tail: "…9f2c", model: "anthropic/claude-haiku-5.5", default_model: "anthropic/claude-haiku-5.5", prompt, default_prompt: prompt,
  max_tokens: 800, voice: true, user_day: 50, server_day: 500, monthly_usd: 5, allow_training: false, web: false, configured: true,
};
const serverBot = {
  available: true, configured: true, login: "ambrik", model: botView.model, voice: true, canAdmin: true, config: botView,
  usage: {
    today: { questions: 12, in_tokens: 10400, out_tokens: 2300, usd: 0.0123 },
    month: { questions: 310, failed: 2, in_tokens: 254000, out_tokens: 61000, usd: 1.5 },
    rooms: [{ id: 1, name: "Семья", use: { questions: 200, in_tokens: 150000, out_tokens: 40000, usd: 0.9 } }],
    lastError: { time: T0 - 2 * H, error: "OpenRouter не ответил, попробуйте ещё раз" },
  },
};

const org = {
  name: "", kind: "org", feed: "shared", nameRequired: true, askContact: false, files: true, fileMB: 10, fileTypes: ["image", "pdf", "text"],
  hint: "", phone: "", allowIPs: [], embed: [], perIP10m: 20, perDay: 300, filesPerVisitorDay: 20, retentionDays: 30,
};
const site = { ...org, kind: "site", feed: "private", nameRequired: false, askContact: true, files: false, fileTypes: ["image"] };
const siteLink = "https://chat.example.org/s/abcdefghijkmnpqr";
const channels = [
  {
    id: "ch_site", settings: { ...site, name: "Медцентр", embed: ["https://clinic.example.org"], hint: "Обычно отвечаю в течение часа" }, room: 5,
    roomName: "Поддержка — Медцентр", bound: true, paused: false, created: T0 - 2 * H, link: siteLink,
    script: `<script src="${siteLink}/widget.js" async></script>`, stats: { today: 3, week: 17, visitors: 9, last: T0 - 20 * 60000 },
  },
  {
    id: "ch_org", settings: { ...org, name: "Бухгалтерия", allowIPs: ["203.0.113.5", "10.0.0.0/8"] }, room: 6, roomName: "Бухгалтерия",
    bound: false, paused: true, created: T0 - 48 * H, link: "https://chat.example.org/s/qrstuvwxyz234567",
    script: `<script src="https://chat.example.org/s/qrstuvwxyz234567/widget.js" async></script>`, stats: { today: 0, week: 0, visitors: 0, last: 0 },
  },
];
const serverSupport = {
  available: true, login: "obrashcheniya", canAdmin: true, channels, defaults: { org, site }, fileTypes: ["image", "pdf", "text", "office", "archive"],
};
const reportSettings = { on: true, day: 1, hour: 9, gap: 4, file: true, room: 9, roomName: "Сводки обращений", folder: "/home/alex/Downloads/Velmora", next: T0 + 5 * 24 * H, sent: T0 - 2 * 24 * H };
const summary =
  "Сводка обращений за 03.03–09.03.2025\n7 дней: с пн 03.03 09:00 до пн 10.03 09:00\n\n«Медцентр»\n• Обращений: 4 (неделей раньше 2)\n• Сообщений со страницы: 11, ответов: 6\n• Писали: 3 чел.\n• Первый ответ: обычно за 25 мин, дольше всего 3 ч 10 мин\n• Ждут ответа: 1\n• Больше всего обращений: ср 05.03 — 2";
const servicesAnswers = {
  "App.ServerBot": serverBot,
  "App.SaveBotSettings": serverBot,
  "App.TestBot": null,
  "App.ServerSupport": serverSupport,
  "App.SupportRooms": [
    { id: 2, name: "Пустая", usable: true },
    { id: 1, name: "Семья", others: ["maria", "boris"], usable: true },
    { id: 5, name: "Поддержка — Медцентр", usable: false, why: "уже канал «Медцентр»" },
  ],
  "App.SupportWarning": "",
  "App.CreateSupportChannel": { ...channels[0], id: "ch_new", settings: { ...site, name: "Запись" }, roomName: "Поддержка — Запись" },
  "App.SupportReportSettings": reportSettings,
  "App.SaveSupportReportSettings": null,
  "App.SupportReportNow": { text: summary, file: "/home/alex/Downloads/Velmora/Сводка обращений 2025-03-10.txt", room: 9, roomName: "Сводки обращений" },
  "App.ShowInFolder": null,
  "System.OpenFile": null,
};

/** Decodes the QR image of an <img> on the page. */
async function decodeQR(page, selector) {
  const img = await page.evaluate(async (sel) => {
    const el = document.querySelector(sel);
    await el.decode();
    const c = document.createElement("canvas");
    c.width = el.naturalWidth;
    c.height = el.naturalHeight;
    const g = c.getContext("2d");
    g.drawImage(el, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height);
    return { w: c.width, h: c.height, data: Array.from(d.data) };
  }, selector);
  const code = jsQR(Uint8ClampedArray.from(img.data), img.w, img.h);
  assert.ok(code, "the QR image decodes");
  return { text: code.data, width: img.w };
}

export const servicesTests = [
  {
    name: "services: an admin who is not the owner sees neither Ambrik nor «Обращения»",
    async run({ page, open }) {
      const row = await openAdmin(page, open, { ...owner, role: "admin" }, servicesAnswers);
      const names = await row.getByRole("tab").allTextContents();
      assert.ok(!names.includes("Ambrik") && !names.includes("Обращения"), names.join(", "));
    },
  },
  {
    name: "services: the Ambrik form with its usage, the key test and a limits save",
    async run({ page, open, shot }) {
      await openAdmin(page, open, owner, servicesAnswers);
      await tab(page, "Ambrik");
      await page.getByText("Ключ …9f2c сохранён на сервере, у службы Ambrik.").waitFor();
      await page.getByText("Сегодня: 12 вопросов, 12 700 токенов, $0,0123 · лимит 500").waitFor();
      await page.getByText("Этот месяц: 310 вопросов, 315 000 токенов, $1,50, ошибок 2 из $5,00").waitFor();
      await page.getByText("· #Семья: 200 вопросов, 190 000 токенов, $0,90").waitFor();
      const save = page.getByRole("region", { name: "Лимиты" }).getByRole("button", { name: "Сохранить" });
      assert.equal(await save.isDisabled(), true);
      await shots(page, shot, "bot");

      // A typed key is saved before the test.
      await page.getByRole("textbox", { name: "Ключ OpenRouter" }).fill("sk-or-v1-0123456789abcdefghij");
      await page.getByRole("button", { name: "Проверить" }).click();
      await page.getByText("Ключ работает, OpenRouter знает модель").waitFor();
      assert.deepEqual(await calls(page, "App.SaveBotSettings"), [[{ key: "sk-or-v1-0123456789abcdefghij" }]]);
      assert.equal((await calls(page, "App.TestBot")).length, 1);

      // The monthly limit with a decimal comma; only the changed member goes.
      await page.getByLabel("Предел расходов в месяц, $").fill("2,5");
      await save.click();
      const sent = await waitCalls(page, "App.SaveBotSettings", 2);
      assert.deepEqual(sent[1], [{ monthly_usd: 2.5 }]);
      await page.getByText("Настройки Ambrik сохранены").waitFor();
    },
  },
  {
    name: "services: channel cards with the QR picture and the site code, a new channel and the weekly summary",
    async run({ page, open, shot }) {
      await openAdmin(page, open, owner, servicesAnswers);
      await tab(page, "Обращения");
      const card = page.getByRole("article", { name: "Канал Медцентр" });
      await card.getByText("#Поддержка — Медцентр · личная лента · история 30 дн. · без файлов").waitFor();
      await page.getByRole("article", { name: "Канал Бухгалтерия" }).getByText("служба ещё не в комнате").waitFor();
      await page.getByText("· только с адресов 203.0.113.5, 10.0.0.0/8", { exact: false }).waitFor();
      await card.getByRole("button", { name: "QR-код" }).click();
      await card.locator("img.channel-qr").waitFor();
      const qr = await decodeQR(page, "article[aria-label='Канал Медцентр'] img.channel-qr");
      assert.equal(qr.text, siteLink);
      assert.equal(qr.width, 220);
      await card.getByRole("button", { name: "Код для сайта" }).click();
      assert.equal(await card.getByLabel("Код для сайта").textContent(), `<script src="${siteLink}/widget.js" async></script>`);
      await card.getByRole("button", { name: "Копировать код" }).click();
      await card.getByRole("button", { name: "Скопировано" }).waitFor();
      await page.getByRole("region", { name: "Еженедельная сводка" }).getByText("Следующая: ", { exact: false }).waitFor();
      await shots(page, shot, "support");

      // A new site channel in a new room named after it.
      await page.getByRole("button", { name: "Создать канал" }).first().click();
      const form = page.getByRole("form", { name: "Новый канал" });
      await form.getByLabel("Сайт — кнопка «Написать»", { exact: false }).check();
      await form.getByLabel("Название", { exact: true }).fill("Запись");
      assert.equal(await form.getByLabel("Название комнаты").inputValue(), "Поддержка — Запись");
      await form.locator("option[disabled]").first().waitFor({ state: "attached" });
      const disabled = await form.locator("select option[disabled]").allTextContents();
      assert.deepEqual(disabled, ["#Поддержка — Медцентр — уже канал «Медцентр»"]);
      await form.getByText("Впишите адрес своего сайта, иначе кнопка «Написать» не откроется.").waitFor();
      await shots(page, shot, "support-form");
      await form.getByRole("button", { name: "Создать канал" }).click();
      const created = await waitCalls(page, "App.CreateSupportChannel");
      assert.equal(created[0][0].kind, "site");
      assert.equal(created[0][0].name, "Запись");
      assert.deepEqual(created[0].slice(1), [0, "Поддержка — Запись"]);
      assert.equal((await calls(page, "App.SupportWarning")).length, 0);
      await page.getByText("Канал «Запись» создан").waitFor();

      // The summary built now, with its file.
      await page.getByRole("button", { name: "Собрать сводку сейчас" }).click();
      await page.getByText("Сводка отправлена в «Сводки обращений»").waitFor();
      assert.equal(await page.getByLabel("Последняя сводка").textContent(), summary);
      await page.getByRole("button", { name: "Показать в папке" }).click();
      assert.deepEqual(await waitCalls(page, "App.ShowInFolder"), [["/home/alex/Downloads/Velmora/Сводка обращений 2025-03-10.txt"]]);
      await page.getByRole("button", { name: "Открыть файл" }).click();
      await waitCalls(page, "System.OpenFile");
      await shots(page, shot, "summary");
    },
  },
];

