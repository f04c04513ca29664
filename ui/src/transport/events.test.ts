import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fake-bridge";
import { listen, Subscriptions } from "./events";
import { recoveryErrorText } from "../lib/recovery";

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

describe("typed event helpers", () => {
  it("are the only way screens and stores listen", async () => {
    // Every listener outside the event layer and the generated bindings goes through `events.on…`.
    const { readdirSync, readFileSync, statSync } = await import("node:fs");
    const { join, relative } = await import("node:path");
    const root = join(__dirname, "..");
    const allowed = new Set(["bindings.ts", join("transport", "events.ts"), join("transport", "bridge.ts")]);
    const offenders: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !path.includes(`${join("src", "test")}`)) {
          const rel = relative(root, path);
          if (allowed.has(rel)) continue;
          if (/\blisten(?:Native)?\s*(?:<[^>]*>)?\s*\(/.test(readFileSync(path, "utf8"))) offenders.push(rel);
        }
      }
    };
    walk(root);
    expect(offenders).toEqual([]);
  });

  it("hand the payload to the handler and stop on unlisten", async () => {
    const { events } = await import("../bindings");
    const bridge = installFakeBridge();
    const lines: string[] = [];
    const unlisten = await events.onDeployLog(({ job_id, line }) => lines.push(`${job_id}:${line}`));
    const chunks: Uint8Array[] = [];
    await events.onPtyOutput("pty-1", (bytes) => {
      chunks.push(bytes);
    });
    bridge.fire("deploy-log", { job_id: "deploy-1", line: "built" });
    bridge.fire("pty-output-pty-1", new Uint8Array([104, 105]));
    bridge.fire("pty-output-pty-2", new Uint8Array([0]));
    unlisten();
    bridge.fire("deploy-log", { job_id: "deploy-1", line: "late" });
    expect(lines).toEqual(["deploy-1:built"]);
    expect(chunks).toEqual([new Uint8Array([104, 105])]);
  });
});
