// The folder pattern's grammar: plain text, {tokens}, [groups] and folder breaks.
import { texts } from "./texts";

export const TOKEN_NAMES = [
  "series", "production", "episode", "shoot", "date", "camera", "operator",
  "location", "unit", "station", "reel", "card", "counter",
] as const;
export type TokenName = (typeof TOKEN_NAMES)[number];

export const FILTERS = ["upper", "lower", "snake", "nospace"] as const;
export type Filter = (typeof FILTERS)[number];

export interface TokenNode {
  kind: "token";
  /** What stood between the braces, shown back to the user as "{raw}". */
  raw: string;
  /** The token's name; an unknown name is kept so the name fails with a missing value. */
  name: string;
  arg?: string;
  filters: Filter[];
  optional: boolean;
}
export type PatternNode =
  | { kind: "text"; text: string }
  | { kind: "break" }
  | TokenNode
  | { kind: "group"; nodes: PatternNode[] };

export interface Problem {
  token?: string;
  message: string;
}

export interface ParsedPattern {
  nodes: PatternNode[];
  problems: Problem[];
}

function parseToken(raw: string, problems: Problem[]): TokenNode {
  const optional = raw.endsWith("?");
  const body = optional ? raw.slice(0, -1) : raw;
  const [head = "", ...filterNames] = body.split("|");
  const colon = head.indexOf(":");
  const name = (colon < 0 ? head : head.slice(0, colon)).trim();
  const arg = colon < 0 ? undefined : head.slice(colon + 1);
  if (!(TOKEN_NAMES as readonly string[]).includes(name)) {
    problems.push({ token: name, message: texts.unknownToken(raw) });
  }
  const filters: Filter[] = [];
  for (const f of filterNames) {
    if ((FILTERS as readonly string[]).includes(f)) filters.push(f as Filter);
    else problems.push({ token: name, message: texts.unknownFilter(f, raw) });
  }
  return { kind: "token", raw, name, ...(arg === undefined ? {} : { arg }), filters, optional };
}

/** Parses the whole pattern; problems are collected and parsing goes on after them, except
 * after an unclosed "{", where the rest of the pattern can't be read. */
export function parsePattern(pattern: string): ParsedPattern {
  const problems: Problem[] = [];
  const root: PatternNode[] = [];
  const stack: PatternNode[][] = [root];
  let plain = "";
  const top = () => stack[stack.length - 1]!;
  const flush = () => {
    if (plain !== "") top().push({ kind: "text", text: plain });
    plain = "";
  };
  let breakReported = false;
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i]!;
    if (c === "{") {
      const close = pattern.indexOf("}", i + 1);
      if (close < 0) {
        problems.push({ message: texts.unclosedBrace(i + 1) });
        plain = "";
        break;
      }
      flush();
      top().push(parseToken(pattern.slice(i + 1, close), problems));
      i = close;
    } else if (c === "[") {
      flush();
      const group: PatternNode[] = [];
      top().push({ kind: "group", nodes: group });
      stack.push(group);
    } else if (c === "]") {
      flush();
      if (stack.length > 1) stack.pop();
      else problems.push({ message: texts.strayCloseBracket(i + 1) });
    } else if (c === "/" || c === "\\") {
      flush();
      if (stack.length > 1) {
        if (!breakReported) problems.push({ message: texts.breakInGroup });
        breakReported = true;
      } else {
        root.push({ kind: "break" });
      }
    } else {
      plain += c;
    }
  }
  flush();
  if (stack.length > 1) problems.push({ message: texts.unclosedGroup });
  return { nodes: root, problems };
}

/** Every token of the pattern, those inside groups included. */
export function tokensOf(nodes: readonly PatternNode[]): TokenNode[] {
  const out: TokenNode[] = [];
  for (const n of nodes) {
    if (n.kind === "token") out.push(n);
    else if (n.kind === "group") out.push(...tokensOf(n.nodes));
  }
  return out;
}

/** The tokens that stand inside some group. */
export function groupedTokensOf(nodes: readonly PatternNode[]): TokenNode[] {
  return nodes.flatMap((n) => (n.kind === "group" ? tokensOf(n.nodes) : []));
}
