// The paste keys with the real widget (the other terminal tests use a fake one): what reaches
// the shell is xterm's own paste, bracketed only when the program in the terminal asked for it.
import type { Terminal } from "@xterm/xterm";
import { render, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useProjectStore } from "../../stores/project-store";
import { installFakeCore, ptyText, type FakeCore } from "../../test/projects";
import { TerminalView } from "./TerminalView";

describe("TerminalView paste with the real widget", () => {
  it.each([
    { name: "a shell that asked for bracketed paste", output: "\x1b[?2004h", sent: "\x1b[200~ls\recho hi\r\x1b[201~" },
    { name: "a program that did not", output: "", sent: "ls\recho hi\r" },
    { name: "a program that asked and took it back", output: "\x1b[?2004h\x1b[?2004l", sent: "ls\recho hi\r" },
  ])("Ctrl+Shift+V into $name is one write", async ({ output, sent }) => {
    const core = installFakeCore().answer("plugin:clipboard-manager|read_text", "ls\necho hi\n") as FakeCore;
    const view = render(<TerminalView projectId="p1" projectPath="/projects/p1" template="codex" />);
    await waitFor(() => expect(useProjectStore.getState().activePtyId).not.toBeNull());
    const term = (view.getByTestId("terminal") as HTMLElement & { terminal: Terminal }).terminal;
    await new Promise<void>((done) => term.write(output, done));
    const typed = core.callsOf("write_pty").length;
    const press = new KeyboardEvent("keydown", { key: "V", code: "KeyV", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    term.textarea!.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    await waitFor(() => expect(core.callsOf("write_pty").slice(typed).map((c) => ptyText(c.args.data))).toEqual([sent]));
    view.unmount();
  });
});
