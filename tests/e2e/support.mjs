// The Ambrik and support sections through the real program, against the test server with its
// in-process services: an owner and a member. The owner saves an OpenRouter key, creates a site
// channel in a new room (its card and site code shown) and builds the weekly summary now, which
// brings the room «Сводки обращений»; the member's settings show neither section.
import { join } from "node:path";
import { check, closeAndCheck, drive, joinUser, resultsDir } from "./harness.mjs";

const users = {
  olga: { login: "olga", passphrase: "Тихий-берег-2026-сосна", device: "Ноутбук Ольги" },
  boris: { login: "boris", passphrase: "Ветер-над-рекой-2026-ель", device: "Компьютер Бориса" },
};

async function shot(prog, name) {
  const path = join(resultsDir(), `support-${name}-${prog.label}.png`);
  await prog.page.screenshot({ path, fullPage: true });
  console.log(`screenshot: ${path}`);
}

function listen(prog) {
  prog.page.on("console", (m) => console.log(`${prog.label} console: ${m.text()}`));
  prog.page.on("pageerror", (e) => console.log(`${prog.label} page error: ${e.message}`));
}

// The rail has the settings button in wide windows; narrower ones have it in the menu.
async function openSettings(page) {
  const rail = page.locator("nav.rail").getByRole("button", { name: "Настройки" });
  if (await rail.count()) await rail.click();
  else {
    await page.getByRole("button", { name: "Меню" }).click();
    await page.getByRole("menuitem", { name: /Настройки/ }).click();
  }
  await page.getByRole("heading", { name: "Настройки", exact: true }).waitFor();
}

drive("support", 150000, async (run, progs) => {
  const server = await run.startServer(["--invites", "2", "--owner-invite", "--services"]);
  check(server.invites.length === 2, `invites: ${JSON.stringify(server.invites)}`);
  const [olga, boris] = await Promise.all([
    run.startProgram("owner", { home: run.home }),
    run.startProgram("member", { home: run.newHome() }),
  ]);
  progs.push(olga, boris);
  for (const p of progs) listen(p);
  await joinUser(olga, server.invites[0], server.addr, users.olga);
  await joinUser(boris, server.invites[1], server.addr, users.boris);

  // The member: neither section, not even an administration area.
  await openSettings(boris.page);
  check((await boris.page.getByRole("tab", { name: "Ambrik", exact: true }).count()) === 0, "the member sees Ambrik");
  check((await boris.page.getByRole("tab", { name: "Обращения", exact: true }).count()) === 0, "the member sees «Обращения»");

  const page = olga.page;
  await openSettings(page);
  await page.getByRole("tablist", { name: "Разделы настроек" }).getByRole("tab", { name: "Администрирование" }).click();
  const row = page.getByRole("tablist", { name: "Разделы администрирования" });

  // Ambrik: a key saved on the server.
  await row.getByRole("tab", { name: "Ambrik", exact: true }).click();
  await page.getByRole("textbox", { name: "Ключ OpenRouter" }).fill("sk-or-v1-e2e0123456789abcdefghijklmnop");
  await page.getByRole("region", { name: "Ключ OpenRouter" }).getByRole("button", { name: "Сохранить" }).click();
  await page.getByText("Ключ OpenRouter сохранён на сервере, у Ambrik").waitFor();
  await page.getByText(/^Ключ …mnop сохранён на сервере, у службы Ambrik\.$/).waitFor();
  await shot(olga, "bot");

  // «Обращения»: a site channel in a new room.
  await row.getByRole("tab", { name: "Обращения", exact: true }).click();
  await page.getByText("Каналов пока нет.").waitFor();
  await page.getByRole("button", { name: "Создать канал" }).first().click();
  const form = page.getByRole("form", { name: "Новый канал" });
  await form.getByLabel("Сайт — кнопка «Написать»", { exact: false }).check();
  await form.getByLabel("Название", { exact: true }).fill("Медцентр");
  await form.getByLabel("Сайты, где показывается кнопка «Написать»").fill("clinic.example.org");
  await form.getByRole("button", { name: "Создать канал" }).click();
  await page.getByText("Канал «Медцентр» создан").waitFor();
  const card = page.getByRole("article", { name: "Канал Медцентр" });
  await card.getByText("#Поддержка — Медцентр · личная лента", { exact: false }).waitFor();
  const code = await card.getByLabel("Код для сайта").textContent();
  check(/^<script src="https:\/\/.+\/widget\.js" async><\/script>$/.test(code), `the site code: ${code}`);
  await shot(olga, "channel");

  // The weekly summary built now: its room appears in the list.
  await page.getByRole("button", { name: "Собрать сводку сейчас" }).click();
  await page.getByText("Сводка отправлена в «Сводки обращений»").waitFor();
  const text = await page.getByLabel("Последняя сводка").textContent();
  check(text.startsWith("Сводка обращений за ") && text.includes("«Медцентр»"), `the summary: ${text}`);
  await page.getByText("Сводки обращений", { exact: true }).first().waitFor();
  await shot(olga, "summary");

  for (const p of progs) await closeAndCheck(run, p);
  console.log("support sections through the real program: ok");
});
