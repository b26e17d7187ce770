// The sensitive-place rule on files GPS was just written to. The rule itself belongs to the
// places step; until it is here nothing is refused, and this is the one place that calls it.
import type { FileFailure } from "../../areas/metadata/checks";

export async function protectWrittenPositions(_paths: string[]): Promise<FileFailure[]> {
  return [];
}
