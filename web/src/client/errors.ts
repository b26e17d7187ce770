// Every caught failure becomes one line of text for the user.

/**
 * A command's failure that names its kind beside the sentence. The page decides by the kind
 * alone; the sentence is for people and may be worded anew at any time.
 */
export class CommandFailure extends Error {
  constructor(
    message: string,
    readonly kind: string,
  ) {
    super(message);
    this.name = "CommandFailure";
  }
}

/** The kind a caught failure names; "" for one that names none. */
export const failureKind = (failure: unknown): string => (failure instanceof CommandFailure ? failure.kind : "");

/** A text stays as it is; an error object gives its message; anything else is written as JSON. */
export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === "object" && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  return asJson(failure);
}

/** JSON where it can be written, else the value's plain text form. */
export function asJson(value: unknown): string {
  try {
    const text = JSON.stringify(value);
    if (text !== undefined) return text;
  } catch {
    // a cycle or a BigInt: fall through to the plain form
  }
  return String(value);
}
