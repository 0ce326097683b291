// The test server as a program: its help text, refused arguments, the plain-text output, and a
// stop and restart on the same port that keeps nothing of the first run.
//   node standalone_test.mjs <path of velmora-test-server>
import assert from "node:assert/strict";
import { spawn } from "node:child_process";

const program = process.argv[2];
if (!program) throw new Error("usage: node standalone_test.mjs <velmora-test-server>");
const DEADLINE = 60000;

// Runs the program to its end with standard input closed at once.
function runToEnd(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    const limit = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${args.join(" ")}: no exit within the deadline`));
    }, DEADLINE);
    child.on("exit", (code) => {
      clearTimeout(limit);
      resolve({ code, out, err });
    });
  });
}

// Starts a server that serves until its standard input is closed, and reads what it printed up
// to the line `until` accepts.
function start(args, until = () => true) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ["pipe", "pipe", "pipe"] });
    let out = "";
    let err = "";
    const limit = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${args.join(" ")}: printed nothing usable within the deadline`));
    }, DEADLINE);
    const exit = new Promise((r) => child.on("exit", (code) => r(code)));
    child.stderr.on("data", (d) => (err += d));
    child.stdout.on("data", (d) => {
      out += d;
      if (out.split("\n").slice(0, -1).some(until)) {
        clearTimeout(limit);
        resolve({ out, stop: () => (child.stdin.end(), exit) });
      }
    });
    exit.then((code) => {
      clearTimeout(limit);
      reject(new Error(`${args.join(" ")}: stopped with ${code}: ${err}`));
    });
  });
}

const portOf = (addr) => Number(addr.split(":").pop());

// --help states every option and what the program is, and starts nothing.
{
  const r = await runToEnd(["--help"]);
  assert.equal(r.code, 0);
  assert.ok(r.out.startsWith("Usage: velmora-test-server [options]\n"), r.out);
  assert.match(r.out, /not a server for real use/);
  for (const opt of ["--port N", "--invites N", "--owner-invite", "--room NAME", "--features HEX", "--services", "--update-key HEX", "--update-version V", "--update-artifact F", "--update-slow", "--text", "--help"]) {
    assert.ok(r.out.includes("  " + opt), `--help names ${opt}`);
  }
  assert.equal(r.err, "");
}

// Wrong arguments are refused with exit 2 and a pointer to --help, before anything listens.
for (const [args, what] of [
  [["--port"], "--port needs a value"],
  [["--port", "70000"], '--port wants a number from 0 to 65535, not "70000"'],
  [["--port", "-1"], '--port wants a number from 0 to 65535, not "-1"'],
  [["--port", "80x"], '--port wants a number from 0 to 65535, not "80x"'],
  [["--invites", "two"], '--invites wants a number from 0 to 1000, not "two"'],
  [["--features", "zz"], '--features wants a hexadecimal number, not "zz"'],
  [["--room", ""], "--room needs a name"],
  [["--verbose"], "unknown argument --verbose"],
  [["--update-version", "v0.4.29"], "--update-key, --update-version and --update-artifact go together"],
  [["--update-key", "ab", "--update-version", "v0.4.29", "--update-artifact", "/bin/true"], "--update-key wants 64 hex digits"],
]) {
  const r = await runToEnd(args);
  assert.equal(r.code, 2, args.join(" "));
  assert.equal(r.err, `velmora-test-server: ${what} (see --help)\n`);
  assert.equal(r.out, "");
}

// The machine-read JSON line, then a restart on the same port: same address, a new certificate
// and new invites; a second server on a port in use says so and exits 1.
{
  const first = await start(["--invites", "1"]);
  const a = JSON.parse(first.out.split("\n")[0]);
  const port = portOf(a.addr);
  assert.ok(port > 0);
  assert.equal(a.invites.length, 1);
  assert.equal(await first.stop(), 0);

  const again = await start(["--port", String(port), "--invites", "1"]);
  const b = JSON.parse(again.out.split("\n")[0]);
  assert.equal(b.addr, `127.0.0.1:${port}`);
  assert.notEqual(b.pin, a.pin);
  assert.notEqual(b.invites[0], a.invites[0]);
  const busy = await runToEnd(["--port", String(port)]);
  assert.equal(busy.code, 1);
  assert.match(busy.err, new RegExp(`^velmora-test-server: test server: cannot listen on 127\\.0\\.0\\.1:${port}: `));
  assert.equal(await again.stop(), 0);

  // --text: the same facts as plain lines, one invite link a line.
  const text = await start(["--port", String(port), "--text", "--invites", "2"], (l) => l.startsWith("Stop it"));
  const lines = text.out.trimEnd().split("\n");
  assert.equal(lines[0], `Velmora test server (a local test peer, not for real use) on 127.0.0.1:${port}`);
  assert.match(lines[1], /^certificate pin: \S+$/);
  const links = lines.filter((l) => l.startsWith("  velmora://"));
  assert.equal(links.length, 2);
  for (const l of links) assert.match(l, new RegExp(`^  velmora://127\\.0\\.0\\.1:${port}\\?invite=[^&]+&pin=\\S+$`));
  assert.equal(await text.stop(), 0);
}

console.log("velmora-test-server program: ok");
