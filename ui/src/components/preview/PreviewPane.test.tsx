import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Project } from "../../bindings";
import { notifyUser } from "../../lib/notify";
import { READY_POLL_INTERVAL_MS } from "../../lib/preview-watch";
import { useProjectStore } from "../../stores/project-store";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { FRAME_SANDBOX, PreviewPane } from "./PreviewPane";

const project = (over: Partial<Project> = {}): Project => ({
  id: "p1",
  name: "My Shop",
  slug: "my-shop",
  path: "/home/u/projects/my-shop",
  port: 4123,
  template: "claude",
  go_server_pid: 777,
  created_at: "2026-12-01T10:00:00Z",
  ...over,
});

// The development server as the page's network sees it.
const server = { up: false, requests: [] as string[] };
const streams: Array<{ url: string; onerror: (() => void) | null; closed: boolean }> = [];

class FakeEventSource {
  onerror: (() => void) | null = null;
  closed = false;
  constructor(readonly url: string) {
    streams.push(this);
  }
  close() {
    this.closed = true;
  }
}

let bridge: FakeBridge;
beforeEach(() => {
  server.up = false;
  server.requests = [];
  streams.length = 0;
  vi.stubGlobal("fetch", (url: string) => {
    server.requests.push(url);
    return server.up ? Promise.resolve(new Response("<html></html>", { status: 200 })) : Promise.reject(new TypeError("Load failed"));
  });
  vi.stubGlobal("EventSource", FakeEventSource);
  bridge = installFakeBridge();
  // The test page loads no frame (see the test settings); its notice about that is expected.
  const error = console.error;
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => {
    if (!String(args[0]).includes("Iframe page loading is disabled")) error(...args);
  });
});

function show(p: Project | null) {
  return render(<PreviewPane project={p} />);
}

async function showReady(p = project()) {
  server.up = true;
  const view = show(p);
  await screen.findByTestId("preview-ready");
  return view;
}

const frames = () => [...document.querySelectorAll("iframe")];

describe("states", () => {
  it.each([
    { name: "no active project", p: null, text: "Select a project" },
    { name: "a project without a running server", p: project({ go_server_pid: null }), text: "Start the server to preview" },
    { name: "a server that has not answered yet", p: project(), text: "Starting server..." },
  ])("$name shows “$text”", async ({ p, text }) => {
    show(p);
    expect(screen.getByText(text)).toBeTruthy();
    expect(frames()).toHaveLength(0);
  });

  it("shows the frame once the server first answers, with the toolbar and the address", async () => {
    vi.useFakeTimers();
    try {
      show(project());
      await act(() => vi.advanceTimersByTimeAsync(READY_POLL_INTERVAL_MS * 3.5));
      expect(server.requests).toEqual(Array(4).fill("http://localhost:4123"));
      expect(screen.getByText("Starting server...")).toBeTruthy();
      server.up = true;
      await act(() => vi.advanceTimersByTimeAsync(READY_POLL_INTERVAL_MS));
    } finally {
      vi.useRealTimers();
    }
    const ready = screen.getByTestId("preview-ready");
    expect(ready.getAttribute("data-onboarding")).toBe("preview-panel");
    expect(screen.getByTestId("preview-address").textContent).toBe("localhost:4123");
    const [frame] = frames();
    expect(frame?.getAttribute("src")).toBe("http://localhost:4123");
    expect(frame?.getAttribute("sandbox")).toBe(FRAME_SANDBOX);
    expect(frame?.getAttribute("title")).toBe("Preview");
    expect(streams.map((s) => s.url)).toEqual(["http://localhost:4123/_reload"]);
  });

  it("stopping the server ends the watch; another project starts a new poll", async () => {
    const { rerender } = await showReady();
    rerender(<PreviewPane project={project({ go_server_pid: null })} />);
    expect(screen.getByText("Start the server to preview")).toBeTruthy();
    expect(streams[0]?.closed).toBe(true);
    server.up = false;
    rerender(<PreviewPane project={project({ id: "p2", port: 4200 })} />);
    expect(screen.getByText("Starting server...")).toBeTruthy();
    await waitFor(() => expect(server.requests).toContain("http://localhost:4200"));
  });
});

describe("starting state", () => {
  afterEach(() => useProjectStore.setState({ serverStarting: {} }));

  it.each([
    { name: "the server being replaced still answers", pid: 777 },
    { name: "the project had no server yet", pid: null },
  ])("covers a start in flight: $name", async ({ pid }) => {
    server.up = true;
    useProjectStore.setState({ serverStarting: { p1: 1 } });
    const { rerender } = show(project({ go_server_pid: pid }));
    expect(screen.getByTestId("preview-starting")).toBeTruthy();
    await act(() => new Promise((r) => setTimeout(r, READY_POLL_INTERVAL_MS * 4)));
    expect(frames()).toHaveLength(0);
    expect(server.requests).toEqual([]);
    // The start answers with the new server's pid: its readiness is polled afresh.
    act(() => useProjectStore.setState({ serverStarting: {} }));
    rerender(<PreviewPane project={project({ go_server_pid: 901 })} />);
    await screen.findByTestId("preview-ready");
  });

  it("covers the frame until it has loaded, and again for each new frame", async () => {
    await showReady();
    expect(screen.getByTestId("preview-frame-loading")).toBeTruthy();
    fireEvent.load(frames()[0]!);
    expect(screen.queryByTestId("preview-frame-loading")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(screen.getByTestId("preview-frame-loading")).toBeTruthy();
    fireEvent.load(frames()[0]!);
    expect(screen.queryByTestId("preview-frame-loading")).toBeNull();
  });
});

describe("frame", () => {
  it.each([
    { name: "Refresh", act: () => fireEvent.click(screen.getByRole("button", { name: "Refresh" })) },
    { name: "a server restart seen on /_reload", act: async () => {
      act(() => streams[0]!.onerror?.());
      await waitFor(() => expect(streams).toHaveLength(2));
    } },
  ])("$name puts a new frame at the site's root", async ({ act: trigger }) => {
    await showReady();
    const before = frames()[0]!;
    before.setAttribute("data-old", "1");
    await trigger();
    const after = frames();
    expect(after).toHaveLength(1);
    expect(after[0]!.hasAttribute("data-old")).toBe(false);
    expect(after[0]!.getAttribute("src")).toBe("http://localhost:4123");
  });

  it("the mobile view holds a 375 px frame in a phone outline, and desktop comes back full width", async () => {
    await showReady();
    fireEvent.click(screen.getByRole("button", { name: "Mobile preview" }));
    const phone = screen.getByTestId("preview-phone");
    expect(phone.className).toMatch(/\bw-\[375px\]/);
    expect(phone.className).toMatch(/\bbox-content\b/);
    expect(phone.contains(frames()[0]!)).toBe(true);
    expect(screen.getByRole("button", { name: "Mobile preview" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Desktop preview" }));
    expect(screen.queryByTestId("preview-phone")).toBeNull();
    expect(frames()[0]!.className).toMatch(/\bw-full\b/);
  });

  it.each([
    { name: "hands the address to the default browser", answer: null, notices: [] },
    { name: "that fails says so", answer: "Failed to open url: No such file or directory", notices: [["Couldn't open localhost:4123 in the browser", "Failed to open url: No such file or directory"]] },
  ])("Open in browser $name", async ({ answer, notices }) => {
    const error = vi.spyOn(notifyUser, "error").mockImplementation(() => {});
    if (answer === null) bridge.answer("plugin:opener|open_url", null);
    else bridge.fail("plugin:opener|open_url", answer);
    await showReady();
    fireEvent.click(screen.getByRole("button", { name: "Open in browser" }));
    expect(bridge.callsOf("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "http://localhost:4123" }]);
    await waitFor(() => expect(error.mock.calls).toEqual(notices));
  });
});

describe("export", () => {
  const cases = [
    { name: "cancelled", dialog: null, exportAnswer: undefined, success: [], error: [] },
    { name: "written", dialog: "/tmp/out/my-shop.zip", exportAnswer: { ok: null }, success: [["Project exported to /tmp/out/my-shop.zip"]], error: [] },
    { name: "refused by the core", dialog: "/tmp/x.zip", exportAnswer: { fail: { type: "ProcessError", message: "git archive failed: fatal: bad revision 'HEAD'" } }, success: [], error: [["Export failed", "git archive failed: fatal: bad revision 'HEAD'"]] },
    { name: "a fault of the call", dialog: "/tmp/x.zip", exportAnswer: { fault: true }, success: [], error: [["Export failed"]] },
  ] as const;

  it.each(cases)("$name", async ({ dialog, exportAnswer, success, error }) => {
    const ok = vi.spyOn(notifyUser, "success").mockImplementation(() => {});
    const bad = vi.spyOn(notifyUser, "error").mockImplementation(() => {});
    bridge.answer("plugin:dialog|save", dialog);
    const running = bridge.hang("export_project");
    await showReady();
    fireEvent.click(screen.getByRole("button", { name: "Export project as ZIP" }));
    await waitFor(() => expect(bridge.callsOf("plugin:dialog|save")).toHaveLength(1));
    expect(bridge.callsOf("plugin:dialog|save")[0]!.args).toEqual({ defaultPath: "my-shop.zip", filters: [{ name: "ZIP Archive", extensions: ["zip"] }] });
    if (exportAnswer) {
      await waitFor(() => expect((screen.getByRole("button", { name: "Export project as ZIP" }) as HTMLButtonElement).disabled).toBe(true));
      expect(bridge.callsOf("export_project")[0]!.args).toEqual({ id: "p1", savePath: dialog });
      if ("ok" in exportAnswer) running.resolve(null);
      else if ("fail" in exportAnswer) running.reject(exportAnswer.fail);
      else running.reject(new Error("bridge gone"));
      await waitFor(() => expect((screen.getByRole("button", { name: "Export project as ZIP" }) as HTMLButtonElement).disabled).toBe(false));
    } else {
      await act(async () => {});
      expect(bridge.callsOf("export_project")).toHaveLength(0);
    }
    expect(ok.mock.calls).toEqual(success);
    expect(bad.mock.calls).toEqual(error);
  });
});

describe("live reload off", () => {
  let stopListening: () => void;
  beforeEach(() => {
    stopListening = useProjectStore.getState().initListeners();
  });
  afterEach(() => {
    stopListening();
    useProjectStore.setState({ liveReloadOff: {}, serverStarting: {}, serverPending: {} });
  });

  const report = (payload: { project_id: string; pid: number; reason: string }) => act(() => void bridge.fire("live-reload-off", payload));

  it.each([
    { reason: "tool_unavailable", text: "The live-reload tool could not start (offline, or Go is too old for it), so saved changes show only after a restart." },
    { reason: "no_config", text: "This project has no .air.toml, so saved changes show only after a restart." },
  ])("a report on the running server ($reason) says so under the toolbar; other servers' do not", async ({ reason, text }) => {
    await showReady();
    await waitFor(() => expect(bridge.listenerCount("live-reload-off")).toBe(1));
    report({ project_id: "p1", pid: 776, reason });
    report({ project_id: "p2", pid: 777, reason });
    expect(screen.queryByTestId("live-reload-off")).toBeNull();
    report({ project_id: "p1", pid: 777, reason });
    const notice = screen.getByRole("status");
    expect(notice.textContent).toBe(`Live reload is off. ${text}Restart server`);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByTestId("live-reload-off")).toBeNull();
  });

  it("Restart starts the server again: the pane shows it starting, and the new server has no notice until reported", async () => {
    const { rerender } = await showReady();
    await waitFor(() => expect(bridge.listenerCount("live-reload-off")).toBe(1));
    report({ project_id: "p1", pid: 777, reason: "tool_unavailable" });
    const starting = bridge.hang("start_go_server");
    fireEvent.click(screen.getByRole("button", { name: "Restart server" }));
    expect(bridge.callsOf("start_go_server").map((c) => c.args)).toEqual([{ id: "p1" }]);
    expect(screen.getByTestId("preview-starting")).toBeTruthy();
    await act(async () => starting.resolve({ pid: 902, template_updated_to: null }));
    rerender(<PreviewPane project={project({ go_server_pid: 902 })} />);
    await screen.findByTestId("preview-ready");
    expect(screen.queryByTestId("live-reload-off")).toBeNull();
    report({ project_id: "p1", pid: 902, reason: "tool_unavailable" });
    expect(screen.getByTestId("live-reload-off")).toBeTruthy();
  });
});
