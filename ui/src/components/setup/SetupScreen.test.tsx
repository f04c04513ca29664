import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAuthStore } from "../../stores/auth-store";
import { deferred, installFakeBridge, Rejection, SESSION, type Deferred, type FakeBridge } from "../../test/fake-bridge";
import { SetupScreen, TIP_FADE_MS, TIP_INTERVAL_MS } from "./SetupScreen";
import { TIPS } from "./setup-progress";

const counter = () => screen.getByTestId("setup-counter").textContent;
const label = () => screen.getByTestId("setup-label").textContent;
const flush = () => act(async () => {});

describe("SetupScreen", () => {
  let bridge: FakeBridge;
  let run: Deferred;

  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installFakeBridge();
    run = deferred();
    bridge.on("run_setup", () => run.promise);
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    { events: [[3, 0.5]], counter: "3/8", label: "Installing tools" },
    { events: [[3, 1]], counter: "4/8", label: "Installing tools" },
    { events: [[4, 0]], counter: "4/8", label: "Installing extensions" },
    { events: [[8, 1]], counter: "8/8", label: "Finalizing setup" },
    { events: [[1, 1], [2, 0.2]], counter: "2/8", label: "Installing tools" },
    { events: [[9, 0]], counter: "9/8", label: "Setting up" },
  ])("shows $counter and $label after progress $events", async ({ events, counter: c, label: l }) => {
    render(<SetupScreen onComplete={() => {}} />);
    await flush();
    expect(counter()).toBe("1/8");
    expect(label()).toBe("Preparing workspace");
    for (const [current_step, progress] of events) {
      act(() => bridge.fire("setup-progress", { step: "x", current_step, progress, total_steps: 8 }));
    }
    expect(counter()).toBe(c);
    expect(label()).toBe(l);
  });

  it("shows 8 of 8 and Done for 500 ms before completing, and starts no second run", async () => {
    const onComplete = vi.fn();
    render(<SetupScreen onComplete={onComplete} />);
    await flush();
    act(() => bridge.fire("setup-progress", { current_step: 2, progress: 0.5 }));
    await act(async () => run.resolve(null));
    expect(counter()).toBe("8/8");
    expect(label()).toBe("Done");
    act(() => vi.advanceTimersByTime(499));
    expect(onComplete).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onComplete).toHaveBeenCalledOnce();
    expect(bridge.callsOf("run_setup")).toHaveLength(1);
  });

  it.each([
    { error: { type: "SetupError", message: "Go download failed: 404" }, text: "Setup could not finish.Setup failed: Go download failed: 404" },
    { error: { type: "Weird" }, text: "Setup could not finish.Setup failed: Unknown error" },
  ])("shows $text and retries from 1 keeping the last label", async ({ error, text }) => {
    const errorLog = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<SetupScreen onComplete={() => {}} />);
    await flush();
    act(() => bridge.fire("setup-progress", { current_step: 4, progress: 1 }));
    await act(async () => run.resolve(new Rejection(error)));
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(errorLog).toHaveBeenCalledWith("[setup] failed:", error.type, "message" in error ? error.message : "");

    const second = deferred();
    bridge.on("run_setup", () => second.promise);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await flush();
    expect(bridge.callsOf("run_setup")).toHaveLength(2);
    expect(counter()).toBe("1/8");
    expect(label()).toBe("Installing extensions");
  });

  it("joins the run in flight when it is built anew, instead of starting a second one", async () => {
    const first = render(<SetupScreen onComplete={() => {}} />);
    await flush();
    first.unmount();
    const onComplete = vi.fn();
    render(<SetupScreen onComplete={onComplete} />);
    await flush();
    expect(bridge.callsOf("run_setup")).toHaveLength(1);
    expect(counter()).toBe("1/8");

    await act(async () => run.resolve(null));
    expect(label()).toBe("Done");
    act(() => vi.advanceTimersByTime(500));
    expect(onComplete).toHaveBeenCalledOnce();
  });

  it("ignores progress after it is taken down", async () => {
    const { unmount } = render(<SetupScreen onComplete={() => {}} />);
    await flush();
    expect(bridge.listenerCount("setup-progress")).toBe(1);
    unmount();
    expect(bridge.listenerCount("setup-progress")).toBe(0);
  });

  it("rotates the tips every four seconds with a fade", async () => {
    render(<SetupScreen onComplete={() => {}} />);
    await flush();
    const tip = screen.getByTestId("setup-tip");
    expect(tip.textContent).toBe(TIPS[0]);
    act(() => vi.advanceTimersByTime(TIP_INTERVAL_MS));
    expect(tip.style.opacity).toBe("0");
    expect(tip.textContent).toBe(TIPS[0]);
    act(() => vi.advanceTimersByTime(TIP_FADE_MS));
    expect(tip.style.opacity).toBe("1");
    expect(tip.textContent).toBe(TIPS[1]);
    act(() => vi.advanceTimersByTime((TIP_INTERVAL_MS) * 5));
    expect(screen.getByTestId("setup-tip").textContent).toBe(TIPS[0]);
  });

  it.each([
    // the core's failure, the plain cause shown first
    [{ type: "SetupError", message: "Failed to download http://127.0.0.1:9/dl/go1.22.linux-amd64.tar.gz: Couldn't connect to server" }, "offline"],
    [{ type: "NetworkError", message: "Connection refused" }, "offline"],
    [{ type: "SetupError", message: "Failed to download http://127.0.0.1:9/dl/node.tar.gz: HTTP status 404" }, "unavailable"],
    [{ type: "SetupError", message: "Checksum mismatch for go.tar.gz: expected ab, got cd" }, "checksum"],
    [{ type: "SetupError", message: "No SHA-256 checksum for ko.tar.gz in http://x/checksums.txt" }, "checksum"],
    [{ type: "IoError", message: "Failed to write to file: No space left on device" }, "disk"],
    [{ type: "IoError", message: "Failed to create go directory: Permission denied" }, "disk"],
    [{ type: "SetupError", message: "Tool verification failed: go version" }, "other"],
  ])("a failed setup (%j) names its cause (%s) and offers a way back", async (error, cause) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answer("auth_sign_out", null);
    useAuthStore.setState({ authState: SESSION });
    render(<SetupScreen onComplete={() => {}} />);
    await flush();
    await act(async () => run.resolve(new Rejection(error)));
    const alert = screen.getByRole("alert");
    expect(alert.getAttribute("data-cause")).toBe(cause);
    expect(screen.getByTestId("setup-error-detail").textContent).toBe(`Setup failed: ${error.message}`);
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await flush();
    expect(bridge.callsOf("auth_sign_out")).toHaveLength(1);
    expect(useAuthStore.getState().authState).toBeNull();
  });
});
