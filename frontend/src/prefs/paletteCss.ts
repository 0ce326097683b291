// The generated style sheet of palettes, chat patterns and agent and phone accents, applied only
// while the system's forced-colours mode is off.
import { accents, chatPatterns, palettes, type ChatColors, type Palette, type WindowColors } from "./palettes";
import { tileUrl } from "./tile";

const windowVars: [keyof WindowColors, string][] = [
  ["bg", "--c-bg"],
  ["surface", "--c-surface"],
  ["surface2", "--c-surface-2"],
  ["border", "--c-border"],
  ["accent", "--c-accent"],
  ["accentSoft", "--c-accent-soft"],
  ["own", "--c-own"],
  ["infoSoft", "--c-info-soft"],
  ["selected", "--c-selected"],
];

function chip(color: string, text: string): string {
  if (text.toLowerCase() === "#ffffff" && color.length === 9) return color.slice(0, 7) + "b0";
  return color;
}

function windowDecls(w: WindowColors, dark: boolean, derive: boolean): string[] {
  const out: string[] = [];
  for (const [k, v] of windowVars) if (w[k]) out.push(`${v}:${w[k]}`);
  if (derive) {
    if (dark) {
      out.push("--c-sidebar:color-mix(in srgb, var(--c-bg), black 18%)");
      out.push("--c-rail:color-mix(in srgb, var(--c-bg), black 32%)");
      out.push("--c-border-strong:color-mix(in srgb, var(--c-border), white 10%)");
      out.push("--c-accent-hover:color-mix(in srgb, var(--c-accent), white 14%)");
    } else {
      out.push("--c-sidebar:color-mix(in srgb, var(--c-surface-2), var(--c-accent) 5%)");
      out.push("--c-rail:color-mix(in srgb, var(--c-surface-2), var(--c-accent) 10%)");
      out.push("--c-border-strong:color-mix(in srgb, var(--c-border), var(--c-text) 14%)");
      out.push("--c-accent-hover:color-mix(in srgb, var(--c-accent), black 14%)");
    }
  }
  return out;
}

function chatDecls(c: ChatColors): string[] {
  return [
    `--chat-bg-top:${c.bgTop}`,
    `--chat-bg-bottom:${c.bgBottom}`,
    `--chat-pattern:${c.pattern}`,
    `--bubble-own:${c.own}`,
    `--bubble-own-end:${c.ownEnd}`,
    `--on-bubble-own:${c.onOwn}`,
    `--bubble-other:${c.other}`,
    `--on-bubble-other:${c.onOther}`,
    `--chat-chip:${chip(c.chip, c.onChip)}`,
    `--on-chat-chip:${c.onChip}`,
    `--chat-bar:${c.bar}`,
    `--bubble-shadow:${c.shadow ? "0 1px 1.5px rgb(16 24 40 / 0.14)" : "none"}`,
    `--c-agent-msg:${c.agent}`,
    `--c-agent:${c.agentMark}`,
    `--c-phone-msg:${c.phone}`,
    `--c-phone:${c.phoneMark}`,
  ];
}

function rule(selectors: string[], decls: string[]): string {
  return decls.length ? `${selectors.join(",")}{${decls.join(";")}}` : "";
}

/** Light rules on the selectors; dark under the preferred dark scheme (unless forced light) and when forced dark. */
function themed(sel: (suffix: string) => string[], light: string[], dark: string[]): string {
  const darkAuto = sel(':not([data-theme="light"])');
  const darkForced = sel('[data-theme="dark"]');
  return (
    rule(sel(""), light) +
    (dark.length ? `@media (prefers-color-scheme: dark){${rule(darkAuto, dark)}}` + rule(darkForced, dark) : "")
  );
}

function paletteRules(p: Palette): string {
  const derive = p.key !== "velmora";
  const roots = (suffix: string) => {
    const s = [`:root[data-palette="${p.key}"]${suffix}`];
    if (p.key === "velmora") s.push(`:root:not([data-palette])${suffix}`);
    return s;
  };
  const samples = (suffix: string) => {
    // A sample shows its own palette whatever the page's palette; the theme still comes from the root.
    const s = suffix ? `:root${suffix} ` : "";
    return [`${s}[data-sample="${p.key}"]`];
  };
  const both = (suffix: string) => [...roots(suffix), ...samples(suffix)];
  const tile = `--chat-tile:${tileUrl(p.motifs)}`;
  return themed(
    both,
    [...windowDecls(p.light, false, derive), ...chatDecls(p.lightChat), tile],
    [...windowDecls(p.dark, true, derive), ...chatDecls(p.darkChat)],
  );
}

function patternRules(): string {
  let css = "";
  for (const pat of chatPatterns) {
    if (pat.motifs.length === 0) continue;
    const t = `--chat-tile:${tileUrl(pat.motifs)}`;
    css += rule([`:root[data-pattern="${pat.key}"]`, `:root[data-pattern="${pat.key}"] [data-sample]`, `[data-sample-pattern="${pat.key}"]`], [t]);
  }
  return css;
}

function accentRules(): string {
  let css = "";
  for (const a of accents) {
    if (!a.light || !a.dark) continue;
    for (const who of ["agent", "phone"] as const) {
      const sel = (suffix: string) => [
        `:root[data-${who}-color="${a.key}"]${suffix}`,
        `:root[data-${who}-color="${a.key}"]${suffix} [data-sample]`,
      ];
      css += themed(
        sel,
        [`--c-${who}-msg:${a.light[0]}`, `--c-${who}:${a.light[1]}`],
        [`--c-${who}-msg:${a.dark[0]}`, `--c-${who}:${a.dark[1]}`],
      );
    }
  }
  return css;
}

let sheet: string | undefined;

export function paletteStyleSheet(): string {
  if (sheet === undefined) {
    sheet = `@media (forced-colors: none){${palettes.map(paletteRules).join("")}${patternRules()}${accentRules()}}`;
  }
  return sheet;
}
