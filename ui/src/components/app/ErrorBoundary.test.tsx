import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../test/fake-bridge";
import { ErrorBoundary } from "./ErrorBoundary";

// Throws while `failWith` is set (React renders a failing tree more than once).
let failWith: unknown = null;
function Flaky() {
  const [n] = useState(1);
  if (failWith !== null) throw failWith;
  return <p>screen {n}</p>;
}

describe("ErrorBoundary", () => {
  it.each([
    { name: "an error with a stack", thrown: () => new Error("kaput"), stack: (s: string) => s.includes("kaput") },
    {
      name: "an error without a stack",
      thrown: () => Object.assign(new Error("no trace"), { stack: undefined }),
      stack: (s: string) => s === "No stack trace available",
    },
  ])("stores a crash record for $name and shows the screen again on Try Again", async ({ thrown, stack }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(Date, "now").mockReturnValue(1765800000123);
    const bridge = installFakeBridge().answer("save_emergency_data", null);
    failWith = thrown();
    render(
      <ErrorBoundary>
        <Flaky />
      </ErrorBoundary>,
    );
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    await waitFor(() => expect(bridge.callsOf("save_emergency_data")).toHaveLength(1));
    const { filename, data } = bridge.callsOf("save_emergency_data")[0]!.args as {
      filename: string;
      data: Record<string, unknown>;
    };
    expect(filename).toBe("crash-1765800000123");
    expect(Object.keys(data)).toEqual(["timestamp", "state", "crashInfo", "userAgent", "url"]);
    expect(data.timestamp).toBe(1765800000123);
    const crashInfo = data.crashInfo as { error: string; stack: string; componentStack?: string };
    expect(crashInfo.error).toBe(thrown().message);
    expect(stack(crashInfo.stack)).toBe(true);
    expect(Object.keys(data.state as object)).toEqual(["url", "userAgent", "timestamp"]);

    failWith = null;
    fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
    expect(screen.getByText("screen 1")).toBeTruthy();
  });

  it("keeps the crash screen when the record cannot be stored", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installFakeBridge().fail("save_emergency_data", { type: "IoError", message: "full" });
    failWith = new Error("again");
    render(
      <ErrorBoundary>
        <Flaky />
      </ErrorBoundary>,
    );
    await waitFor(() => expect(bridge.callsOf("save_emergency_data")).toHaveLength(1));
    expect(screen.getByRole("button", { name: "Reload Application" })).toBeTruthy();
    failWith = null;
  });
});
