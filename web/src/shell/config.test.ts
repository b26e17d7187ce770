import { describe, expect, it } from "vitest";
import { crewRelayAddress, FALLBACK_CREW_RELAY } from "./config";

describe("crewRelayAddress", () => {
  it("takes the program's setting, and the fallback only when none was given", () => {
    expect(crewRelayAddress("http://127.0.0.1:4790/")).toBe("http://127.0.0.1:4790");
    expect(crewRelayAddress(" https://relay.crew.test ")).toBe("https://relay.crew.test");
    for (const none of [undefined, "", "  ", 5, null]) expect(crewRelayAddress(none)).toBe(FALLBACK_CREW_RELAY);
  });
});
