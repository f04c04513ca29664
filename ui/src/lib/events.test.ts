import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fake-bridge";
import { listen, Subscriptions } from "./events";
import { recoveryErrorText } from "./recovery";

describe("event layer", () => {
  it("delivers nothing after unlisten, even for a subscription that resolves late", async () => {
    const bridge = installFakeBridge();
    const seen: unknown[] = [];
    const unlisten = await listen("deploy-log", ({ payload }) => seen.push(payload));
    bridge.fire("deploy-log", 1);
    unlisten();
    bridge.fire("deploy-log", 2);
    expect(seen).toEqual([1]);
    expect(bridge.listenerCount("deploy-log")).toBe(0);

    const subs = new Subscriptions();
    subs.add(listen("deploy-log", ({ payload }) => seen.push(payload)));
    subs.dispose();
    await Promise.resolve();
    await Promise.resolve();
    bridge.fire("deploy-log", 3);
    expect(seen).toEqual([1]);
    expect(bridge.listenerCount("deploy-log")).toBe(0);
  });
});

describe("recovery error texts", () => {
  it.each([
    [{ type: "FileNotFound" } as const, "File not found"],
    [{ type: "ValidationError", message: "bad name" } as const, "Validation error: bad name"],
    [{ type: "DataTooLarge", max_bytes: 10485760 } as const, "Data too large (max 10485760 bytes)"],
    [{ type: "IoError", message: "denied" } as const, "IO error: denied"],
    [{ type: "ParseError", message: "eof" } as const, "Parse error: eof"],
  ])("%o reads %s", (error, text) => {
    expect(recoveryErrorText(error)).toBe(text);
  });
});
