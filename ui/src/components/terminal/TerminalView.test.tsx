import { act, render, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useProjectStore } from "../../stores/project-store";
import { notifyUser } from "../../lib/notify";
import { Terminal, WebLinksAddon } from "../../test/fake-xterm";
import { installFakeCore, ptyText, type FakeCore } from "../../test/projects";
import type { TerminalSession } from "../../lib/terminal-session";
import { clipboardKey, TerminalView } from "./TerminalView";

vi.mock("@xterm/xterm", () => import("../../test/fake-xterm"));
vi.mock("@xterm/addon-fit", () => import("../../test/fake-xterm"));
vi.mock("@xterm/addon-web-links", () => import("../../test/fake-xterm"));

const key = (init: KeyboardEventInit) => new KeyboardEvent("keydown", { cancelable: true, ...init });
const text = ptyText;

async function mount(core: FakeCore) {
  const view = render(<TerminalView projectId="p1" projectPath="/projects/p1" template="codex" />);
  await waitFor(() => expect(useProjectStore.getState().activePtyId).not.toBeNull());
  return { view, term: Terminal.instances.at(-1)!, ptyId: useProjectStore.getState().activePtyId!, core };
}

describe("TerminalView", () => {
  beforeEach(() => {
    Terminal.instances.length = 0;
  });

  it("uses the terminal's own settings and theme", async () => {
    await mount(installFakeCore());
    const term = Terminal.instances[0]!;
    expect(term.options).toMatchObject({
      fontSize: 13,
      fontFamily: 'Menlo, Monaco, "DejaVu Sans Mono", "Courier New", monospace',
      cursorBlink: true,
      allowProposedApi: true,
      theme: { background: "#0a1a2e", foreground: "#e8ddd0", selectionBackground: "#e8ddd040", brightWhite: "#f5ede4" },
    });
  });

  it.each([
    { name: "opens in the browser", answer: null, notices: [] },
    { name: "cannot be opened says so", answer: "Failed to open url: No such file or directory", notices: [["Couldn't open https://example.com/docs in the browser", "Failed to open url: No such file or directory"]] },
  ])("a web link in the output that $name", async ({ answer, notices }) => {
    const error = vi.spyOn(notifyUser, "error").mockImplementation(() => {});
    const core = installFakeCore();
    if (answer === null) core.answer("plugin:opener|open_url", null);
    else core.fail("plugin:opener|open_url", answer);
    const { term } = await mount(core);
    const links = term.addons.find((a): a is WebLinksAddon => a instanceof WebLinksAddon)!;
    const click = new MouseEvent("click", { cancelable: true });
    links.handler!(click, "https://example.com/docs");
    expect(click.defaultPrevented).toBe(true);
    await waitFor(() => expect(core.callsOf("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://example.com/docs" }]));
    await waitFor(() => expect(error.mock.calls).toEqual(notices));
  });

  it.each([
    { name: "Ctrl+Shift+C with a selection copies it", init: { key: "C", ctrlKey: true, shiftKey: true }, selection: "hello", copied: ["hello"], pasted: [] },
    { name: "Ctrl+Shift+C without a selection copies nothing", init: { key: "C", ctrlKey: true, shiftKey: true }, selection: "", copied: [], pasted: [] },
  ])("$name", async ({ init, selection, copied, pasted }) => {
    const core = installFakeCore()
      .answer("plugin:clipboard-manager|write_text", null)
      .answer("plugin:clipboard-manager|read_text", "ls\necho hi\n") as FakeCore;
    const { term } = await mount(core);
    term.selection = selection;
    const event = key(init);
    expect(term.keyHandler!(event)).toBe(false);
    expect(event.defaultPrevented).toBe(true);
    await waitFor(() => expect(core.callsOf("write_pty").map((c) => text(c.args.data))).toEqual(pasted));
    expect(core.callsOf("plugin:clipboard-manager|write_text").map((c) => c.args.text)).toEqual(copied);
  });

  it.each([
    { name: "Dvorak Ctrl+Shift+V (where US has a full stop)", init: { key: "V", code: "Period" }, action: "paste" },
    { name: "Ctrl+Shift on the key where US has C but the layout has J", init: { key: "J", code: "KeyC" }, action: null },
    { name: "Russian Ctrl+Shift+С (a non-Latin letter) by position", init: { key: "С", code: "KeyC" }, action: "copy" },
  ])("clipboard keys by meaning: $name", ({ init, action }) => {
    expect(clipboardKey({ type: "keydown", ctrlKey: true, shiftKey: true, altKey: false, metaKey: false, ...init })).toBe(action);
  });

  it("leaves Ctrl+C to the shell as the interrupt", async () => {
    const { term } = await mount(installFakeCore());
    term.selection = "selected";
    expect(term.keyHandler!(key({ key: "c", ctrlKey: true }))).toBe(true);
  });

  it("handles the page's paste only while the focus is inside the terminal", async () => {
    const core = installFakeCore().answer("plugin:clipboard-manager|read_text", "pwd\n") as FakeCore;
    const { view } = await mount(core);
    const outside = document.createElement("input");
    document.body.append(outside);
    outside.focus();
    const outsidePaste = new Event("paste", { bubbles: true, cancelable: true });
    outside.dispatchEvent(outsidePaste);
    expect(outsidePaste.defaultPrevented).toBe(false);

    const inner = document.createElement("textarea");
    view.getByTestId("terminal").append(inner);
    inner.focus();
    const paste = new Event("paste", { bubbles: true, cancelable: true });
    act(() => void inner.dispatchEvent(paste));
    expect(paste.defaultPrevented).toBe(true);
    await waitFor(() => expect(core.callsOf("write_pty").map((c) => text(c.args.data))).toEqual(["pwd\r"]));
    outside.remove();
  });

  it.each([
    { name: "pastes the primary selection, not the clipboard", tracking: "none", sent: ["echo[201~ sel\r"] },
    { name: "is the program's while it follows the mouse", tracking: "vt200", sent: [] },
  ])("a middle click $name, and the page's own middle-click paste adds nothing", async ({ tracking, sent }) => {
    const core = installFakeCore()
      .answer("plugin:clipboard-manager|read_text", "clipboard\n")
      .answer("plugin:clipboard-manager|read_primary_text", "echo\x1b[201~ sel\n") as FakeCore;
    const { view, term } = await mount(core);
    term.modes.mouseTrackingMode = tracking;
    const terminal = view.getByTestId("terminal");
    const inner = document.createElement("textarea");
    terminal.append(inner);
    inner.focus();
    const up = new MouseEvent("mouseup", { button: 1, bubbles: true, cancelable: true });
    act(() => {
      inner.dispatchEvent(new MouseEvent("mousedown", { button: 1, bubbles: true, cancelable: true }));
      inner.dispatchEvent(up);
      inner.dispatchEvent(new Event("paste", { bubbles: true, cancelable: true }));
    });
    expect(up.defaultPrevented).toBe(tracking === "none");
    await waitFor(() => expect(core.callsOf("write_pty").map((c) => text(c.args.data))).toEqual(sent));
    await new Promise((r) => setTimeout(r, 20));
    expect(core.callsOf("plugin:clipboard-manager|read_text")).toEqual([]);
    expect(core.callsOf("write_pty").map((c) => text(c.args.data))).toEqual(sent);
  });

  it("text dropped on the terminal is pasted without its controls", async () => {
    const core = installFakeCore();
    const { view } = await mount(core);
    const drop = new Event("drop", { bubbles: true, cancelable: true }) as DragEvent;
    Object.defineProperty(drop, "dataTransfer", { value: { types: ["text/plain"], getData: () => "ls\x9b\x1b -l\n" } });
    act(() => void view.getByTestId("terminal").dispatchEvent(drop));
    expect(drop.defaultPrevented).toBe(true);
    await waitFor(() => expect(core.callsOf("write_pty").map((c) => text(c.args.data))).toEqual(["ls -l\r"]));
  });

  it("takes the focus when the window gains it only if nothing else in the page holds it", async () => {
    const { view, term } = await mount(installFakeCore());
    const field = document.createElement("input");
    document.body.append(field);
    const inner = document.createElement("textarea");
    view.getByTestId("terminal").append(inner);
    const focusCalls = (focused: HTMLElement | null) => {
      if (focused) focused.focus();
      else (document.activeElement as HTMLElement | null)?.blur();
      const before = term.focusCalls;
      window.dispatchEvent(new Event("focus"));
      return term.focusCalls - before;
    };
    expect([focusCalls(field), focusCalls(null), focusCalls(inner)]).toEqual([0, 1, 1]);
    field.remove();
  });

  it("raises the stopped-agent notice on its session's marker only, offering the agents the shell found, with the keyboard on the plain shell", async () => {
    const { view, ptyId, core } = await mount(installFakeCore());
    const { marker } = (view.getByTestId("terminal") as HTMLElement & { session: TerminalSession }).session;
    const fire = (output: string) => act(() => core.fire(`pty-output-${ptyId}`, Array.from(new TextEncoder().encode(output))));
    fire("$ ");
    fire("\x1b]7337;agent-stopped;127\x07");
    fire(`\x1b]7337;agent-stopped;${"0".repeat(32)};127;claude,gemini,\x07`);
    expect(view.queryByTestId("agent-stopped")).toBeNull();

    fire(`bash: codex: command not found\r\n\x1b]7337;agent-stopped;${marker};127;claude,codex,\x07$ `);
    const notice = await view.findByTestId("agent-stopped");
    expect([...notice.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Run setup again", "Use Claude", "Open a plain shell"]);
    expect(document.activeElement?.textContent).toBe("Open a plain shell");
    expect(core.callsOf("clear_setup")).toEqual([]);
  });

  it("closes its session and disposes the widget when taken down", async () => {
    const { view, term, ptyId, core } = await mount(installFakeCore());
    view.unmount();
    expect(core.callsOf("close_pty").map((c) => c.args)).toEqual([{ ptyId }]);
    expect(term.disposed).toBe(true);
    expect(useProjectStore.getState().activePtyId).toBeNull();
    expect(core.listenerCount(`pty-output-${ptyId}`)).toBe(0);
  });
});
