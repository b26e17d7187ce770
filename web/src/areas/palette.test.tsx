// @vitest-environment jsdom
// The palette's search field: keys typed straight after the palette opens land in it.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { AREAS } from "./registry";
import { installAreas } from "../shell/areas";
import { Palette } from "./palette/Palette";

beforeAll(() => installAreas(AREAS));

describe("the palette's field", () => {
  let root: HTMLElement | undefined;
  afterEach(() => {
    if (root) act(() => render(null, root!));
    root?.remove();
  });

  it("has the focus as soon as the palette is drawn, before any later frame", () => {
    root = document.body.appendChild(document.createElement("div"));
    const before = document.body.appendChild(document.createElement("button"));
    before.focus();
    // No act(): effects that wait for a paint have not run when render() returns.
    render(<Palette />, root);
    const field = root.querySelector("input");
    expect(field).not.toBeNull();
    expect(document.activeElement).toBe(field);
    before.remove();
  });
});
