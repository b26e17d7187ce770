// Counted nouns, the one way the page writes "1 clip" and "2 clips".

/** The user's digit grouping, as the page writes counts on screen. */
export const grouped = (n: number) => n.toLocaleString();

/** "{n} {one}" when n is 1, else "{n} {many}" ("{one}s" unless given); `digits` writes the number (grouped by default). */
export function plural(n: number, one: string, many = `${one}s`, digits: (n: number) => string = grouped): string {
  return `${digits(n)} ${n === 1 ? one : many}`;
}
