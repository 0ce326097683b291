import { beforeEach, describe, expect, it } from "vitest";
import { defaultPrefs, loadPrefs, repairPrefs, savePrefs } from "./prefs";
import { useStorage } from "./storage";
import { soundFile } from "./sounds";
import { tileSvg, tileUrl, mulberry32 } from "./tile";
import { motifNames, motifPath } from "./motifs";
import { palettes, chatPatterns } from "./palettes";
import { paletteStyleSheet } from "./paletteCss";
import { mirrorFrom } from "./mirror";

class MemoryStorage {
  data = new Map<string, string>();
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
}

describe("page preferences", () => {
  let mem: MemoryStorage;
  beforeEach(() => {
    mem = new MemoryStorage();
    useStorage(mem);
  });

  it.each([
    [{ listWidth: 1000 }, { listWidth: 420 }],
    [{ listWidth: 100 }, { listWidth: 260 }],
    [{ listWidth: "300" }, { listWidth: 320 }],
    [{ listWidth: null }, { listWidth: 320 }],
    [{ pattern: true }, { pattern: "on" }],
    [{ pattern: false }, { pattern: "off" }],
    [{ pattern: "rain" }, { pattern: "rain" }],
    [{ pattern: "confetti" }, { pattern: "on" }],
    [{ theme: "dark" }, { theme: "dark" }],
    [{ theme: "blue" }, { theme: "system" }],
    [{ density: "compact" }, { density: "compact" }],
    [{ density: "tiny" }, { density: "normal" }],
    [{ palette: "forest" }, { palette: "forest" }],
    [{ palette: "neon" }, { palette: "velmora" }],
    [{ infoOpen: true }, { infoOpen: true }],
    [{ infoOpen: "yes" }, { infoOpen: false }],
  ])("repairs %j", (stored, want) => {
    expect(repairPrefs(stored)).toEqual({ ...defaultPrefs, ...want });
  });

  it("reads defaults from a broken record or a refusing storage", () => {
    mem.setItem("velmora.prefs", "{not json");
    expect(loadPrefs()).toEqual(defaultPrefs);
    mem.setItem("velmora.prefs", "[1,2]");
    expect(loadPrefs()).toEqual(defaultPrefs);
    useStorage({
      getItem() {
        throw new Error("denied");
      },
      setItem() {
        throw new Error("denied");
      },
    });
    expect(loadPrefs()).toEqual(defaultPrefs);
    expect(() => savePrefs({ ...defaultPrefs, theme: "dark" })).not.toThrow();
  });

  it("writes the whole record under its key", () => {
    savePrefs({ ...defaultPrefs, theme: "light", listWidth: 300 });
    expect(JSON.parse(mem.getItem("velmora.prefs")!)).toEqual({ ...defaultPrefs, theme: "light", listWidth: 300 });
    expect(loadPrefs().listWidth).toBe(300);
  });
});

describe("settings mirror", () => {
  it("repairs what the back end sends", () => {
    const m = mirrorFrom({ autoLockMinutes: 0, lockMode: "none", markAgents: "glow", markPhones: "name", agentColor: "rose", phoneColor: "neon", mySide: "up", sendKey: "mod-enter" });
    expect(m).toMatchObject({ autoLockMinutes: 0, noLock: true, markAgents: "both", markPhones: "name", agentColor: "rose", phoneColor: "auto", mySide: "left", sendKey: "mod-enter" });
    expect(mirrorFrom({}).autoLockMinutes).toBe(15);
  });
});

describe("sounds", () => {
  it.each([["chime", "sounds/chime.wav"], ["gong", "sounds/gong.wav"], ["bell", "sounds/chime.wav"], ["", "sounds/chime.wav"], [undefined, "sounds/chime.wav"]])(
    "%j plays %s",
    (name, file) => {
      expect(soundFile(name)).toBe(file);
    },
  );
});

describe("pattern tiles", () => {
  it("draws the same tile for the same motifs every time", () => {
    const a = tileSvg(["star", "moon", "cloud"]);
    expect(tileSvg(["star", "moon", "cloud"])).toBe(a);
    expect(tileSvg(["moon", "star", "cloud"])).not.toBe(a);
    expect(a.startsWith('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 200">')).toBe(true);
    expect(a.match(/<path /g)).toHaveLength(16);
    expect(tileUrl(["star"])).toMatch(/^url\("data:image\/svg\+xml,%3Csvg/);
  });

  it("follows the public Mulberry32 sequence", () => {
    // The generator as it is usually published, written in its own idiom.
    function reference(a: number) {
      return function () {
        let t = (a += 0x6d2b79f5);
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
      };
    }
    for (const seed of [1, 7919 * 6 + 3, 0xffffffff]) {
      const mine = mulberry32(seed);
      const ref = reference(seed | 0);
      for (let i = 0; i < 50; i++) expect(mine()).toBe(ref());
    }
  });

  it("never repeats a motif in place and writes at most three decimals", () => {
    const svg = tileSvg(["sun", "wave", "shell"]);
    const ds = [...svg.matchAll(/<path d="([^"]*)"/g)].map((m) => m[1]);
    for (let i = 1; i < ds.length; i++) expect(ds[i]).not.toBe(ds[i - 1]);
    expect(svg).not.toMatch(/\d\.\d{4}/);
  });

  it("has a drawing for every motif a palette or pattern names", () => {
    expect(motifNames).toHaveLength(39);
    const named = new Set([...palettes.flatMap((p) => p.motifs), ...chatPatterns.flatMap((p) => p.motifs)]);
    for (const n of named) expect(motifPath(n), n).not.toBe("");
  });

  it("puts the generated style sheet behind forced colours", () => {
    const css = paletteStyleSheet();
    expect(css.startsWith("@media (forced-colors: none){")).toBe(true);
    expect(css).toContain(':root:not([data-palette])');
    expect(css).toContain("--chat-chip:#3f5a8cb0");
    expect(css).toContain("--chat-chip:#00000066");
    expect(css).toContain('[data-agent-color="mint"]');
  });
});
