// A call between two instances of the real program: the standalone test server (one shared room, a
// STUN responder, a loopback TURN server of coturn's) and two windows with Chromium's fake devices,
// the microphone playing syllables of a 440 Hz tone. Alice calls with video from the room, boris answers; both
// see the call connected; boris receives her sound and sees her speaking; her microphone's off mark reaches him; hanging
// up ends it on both sides, and each side's call log ends with "end" and lists a relay candidate.
import { spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { join } from "node:path";
import { check, closeAndCheck, drive, openRoomNamed, pageShot, resultsDir, twoInARoom, waitFor } from "./harness.mjs";
import { monoWav } from "../../frontend/browser-tests/wav.mjs";

const roomName = "Созвон";


// A free loopback port for the TURN server (UDP and TCP share the number).
function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// coturn on loopback with one long-term user; its relays may reach loopback peers.
async function startTurn(run) {
  const port = await freePort();
  const log = join(resultsDir(), "calls-turnserver.log");
  const dir = run.newHome();
  const child = spawn(
    "turnserver",
    [
      "-n", "--no-cli", "--no-tls", "--no-dtls", "--lt-cred-mech", "--fingerprint",
      "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1", "--allow-loopback-peers",
      `--listening-port=${port}`, "--min-port=49152", "--max-port=65535",
      "--user=velmora:turn-pass", "--realm=velmora.test", `--log-file=${log}`, "--simple-log",
      `--pidfile=${join(dir, "turnserver.pid")}`, `--userdb=${join(dir, "turndb")}`,
    ],
    { stdio: "ignore", detached: true },
  );
  run.defer(() => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {}
  });
  const accepts = () =>
    new Promise((resolve) => {
      const c = connect({ host: "127.0.0.1", port }, () => (c.destroy(), resolve(true)));
      c.once("error", () => resolve(false));
    });
  await waitFor("the TURN server listening", accepts);
  return port;
}


// Every peer connection the page makes, kept for the driver's reading of their statistics. With
// `relay` the connection may only use relayed candidates, so the call has to go through the TURN
// server (on one computer the direct path would always win).
function keepPeerConnections(relay) {
  const Native = window.RTCPeerConnection;
  window.__velmoraPeers = [];
  window.RTCPeerConnection = function (config, ...rest) {
    const pc = new Native(relay ? { ...config, iceTransportPolicy: "relay" } : config, ...rest);
    window.__velmoraPeers.push(pc);
    return pc;
  };
  window.RTCPeerConnection.prototype = Native.prototype;
}

// A 440 Hz tone cut into 250 ms syllables with 150 ms pauses, each syllable a little higher or lower.
function syllable(i) {
  const t = i / 48000;
  const n = Math.floor(t / 0.4);
  if (t - n * 0.4 >= 0.25) return 0;
  const f = 440 * [1, 1.25, 0.8, 1.5][n % 4];
  return 12000 * Math.sin(2 * Math.PI * f * t);
}

// The inbound audio of the page's live connections: bytes received and the last level heard.
const inboundAudio = (page) =>
  page.evaluate(async () => {
    let bytes = 0;
    let level = 0;
    for (const pc of window.__velmoraPeers ?? []) {
      if (pc.connectionState === "closed") continue;
      for (const s of (await pc.getStats()).values()) {
        if (s.type === "inbound-rtp" && s.kind === "audio") {
          bytes += s.bytesReceived ?? 0;
          level = Math.max(level, s.audioLevel ?? 0);
        }
      }
    }
    return { bytes, level };
  });

const callWindow = (page) => page.getByRole("region", { name: `Звонок в комнате ${roomName}` });
const connected = (page) => page.locator("[data-call-status]", { hasText: /^(Подключено|\d+:\d\d)/ });

// The lines of the one call log in an account folder.
function callLog(home) {
  const dir = join(home, "call-logs");
  const files = existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith(".jsonl")) : [];
  if (files.length !== 1) return null;
  return readFileSync(join(dir, files[0]), "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}

drive("calls", 300000, async (run, progs) => {
  const turnPort = await startTurn(run);
  const wav = join(run.newHome(), "tone.wav");
  // Syllables rather than a steady tone: the page asks for noise suppression, which learns a
  // steady tone as background noise and silences it within seconds.
  writeFileSync(wav, monoWav(48000, 48000 * 20, syllable));
  const chromiumArgs = [
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    "--allow-loopback-in-peer-connection",
    `--use-file-for-fake-audio-capture=${wav}`,
  ];
  const { alice, boris } = await twoInARoom(run, progs, roomName, {
    serverArgs: ["--stun", "--turn", `turn:127.0.0.1:${turnPort}?transport=udp,velmora,turn-pass`],
    chromiumArgs,
  });

  // Both pages keep their peer connections for the driver, alice's relayed only: the script runs
  // in every new document, so each page is loaded once more (the account stays open).
  for (const [p, relay] of [[alice, true], [boris, false]]) {
    await p.page.context().addInitScript(keepPeerConnections, relay);
    await p.page.reload();
    await p.page.locator("section.list-pane[aria-label='Комнаты']").waitFor({ state: "visible" });
  }

  for (const p of progs) await openRoomNamed(p.page, roomName);

  // Alice calls with video.
  await alice.page.getByRole("button", { name: "Видеозвонок" }).click();
  const setup = alice.page.getByRole("dialog", { name: `Звонок в #${roomName}` });
  await setup.getByRole("meter", { name: "Уровень микрофона" }).waitFor();
  await setup.getByRole("button", { name: "Позвонить" }).click();
  await callWindow(alice.page).waitFor();

  // Boris answers with video.
  const card = boris.page.getByRole("alertdialog", { name: "Входящий звонок" });
  await card.waitFor();
  await pageShot(run, boris, "incoming");
  await card.getByRole("button", { name: "С видео" }).click();
  for (const p of progs) await connected(p.page).waitFor({ timeout: 60000 });
  await Promise.all(progs.map((p) => pageShot(run, p, "connected")));

  // Her tone reaches him: bytes keep coming and the level is above silence.
  const first = await waitFor("inbound audio on boris's side", async () => {
    const a = await inboundAudio(boris.page);
    return a.bytes > 0 ? a : null;
  });
  await waitFor("boris's inbound audio rising and heard", async () => {
    const a = await inboundAudio(boris.page);
    return a.bytes > first.bytes && a.level > 0;
  });

  // Her tile in his window shows her speaking.
  await callWindow(boris.page).locator(".call-tile[data-speaking]", { hasText: "alice" }).waitFor({ timeout: 30000 });

  // Her microphone goes off; the mark reaches him.
  await callWindow(alice.page).getByRole("button", { name: "Выключить микрофон" }).click();
  await callWindow(boris.page).locator(".call-tile-caption", { hasText: "alice" }).locator(".call-micoff").waitFor({ timeout: 30000 });
  await pageShot(run, boris, "mic-off");

  // She hangs up: both calls end.
  await callWindow(alice.page).getByRole("button", { name: "Положить трубку" }).click();
  await alice.page.getByRole("status").filter({ hasText: "Звонок завершён" }).waitFor();
  await boris.page.getByRole("status").filter({ hasText: "Собеседники вышли из звонка" }).waitFor();
  await Promise.all(progs.map((p) => pageShot(run, p, "ended")));

  // Each side's call log: one file, its last line the end, its ICE line with a relay candidate.
  for (const p of progs) {
    const lines = await waitFor(`${p.label}'s call log ending with "end"`, () => {
      const l = callLog(p.home);
      return l && l.length && l[l.length - 1].ev === "end" ? l : null;
    });
    const ice = lines.filter((l) => l.ev === "ice");
    check(ice.length > 0, `${p.label}'s call log has no "ice" line`);
    // Alice's side relays through the TURN server: her own relayed candidate, and boris's view of it.
    check(
      ice.some((l) => JSON.stringify([l.local ?? [], l.remote ?? []]).includes('"type":"relay"')),
      `${p.label}'s "ice" lines list no relay candidate: ${JSON.stringify(ice)}`,
    );
  }
  for (const p of progs) await closeAndCheck(run, p);
  console.log("call: ok");
});
