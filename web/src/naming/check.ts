// Checking a convention without a card: what the pack editor and the Offload footer warn about.
import type { NamingConvention } from "./convention";
import { groupedTokensOf, parsePattern, tokensOf, type Problem } from "./pattern";
import { texts } from "./texts";

const DAY_START = /^\d{1,2}:\d{2}$/;
const DATE_ARG = /^(YYYY|YY|MM|DD|[-_.])+$/;
const DIGITS_ARG = /^\d$/;

function duplicates(values: readonly string[], say: (v: string) => string): Problem[] {
  const seen = new Set<string>();
  const told = new Set<string>();
  const out: Problem[] = [];
  for (const v of values) {
    const key = v.toUpperCase();
    if (seen.has(key) && !told.has(key)) {
      told.add(key);
      out.push({ message: say(v) });
    }
    seen.add(key);
  }
  return out;
}

/** The convention's problems: the pattern's parse problems first, then the checks in turn. */
export function checkConvention(conv: NamingConvention): Problem[] {
  const { nodes, problems } = parsePattern(conv.template);
  const out: Problem[] = [...problems];
  const tokens = tokensOf(nodes);
  const has = (name: string) => tokens.some((t) => t.name === name);
  if (!has("counter") && !has("reel")) out.push({ message: texts.noCounter });
  if (!has("date") && conv.counter.scope === "camera-day") out.push({ message: texts.noDate });
  if (!has("camera") && !has("reel") && !has("card")) out.push({ message: texts.noCamera });
  if (!conv.counter.always && !groupedTokensOf(nodes).some((t) => t.name === "counter")) {
    out.push({ token: "counter", message: texts.counterNotInGroup });
  }
  if (!DAY_START.test(conv.dayStart)) out.push({ message: texts.badDayStart(conv.dayStart) });
  for (const t of tokens) {
    if (t.arg === undefined) continue;
    if (t.name === "date" && !DATE_ARG.test(t.arg)) {
      out.push({ token: "date", message: texts.badDateArg(t.arg) });
    } else if ((t.name === "counter" || t.name === "shoot") && !DIGITS_ARG.test(t.arg)) {
      out.push({ token: t.name, message: texts.badDigitsArg(t.name, t.arg) });
    }
  }
  const { cameras, operators, episodes } = conv.codes;
  out.push(...duplicates(cameras.map((c) => c.code), texts.cameraTwice));
  out.push(...duplicates(operators.map((o) => o.code), texts.operatorTwice));
  out.push(...duplicates(episodes.map((e) => e.code), texts.episodeTwice));
  out.push(...duplicates(cameras.flatMap((c) => c.serials.map((s) => s.trim())), texts.serialTwice));
  return out;
}
