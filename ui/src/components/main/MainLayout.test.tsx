import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { launchLine, type TerminalSession } from "../../lib/terminal-session";
import { notifyUser } from "../../lib/notify";
import { useProjectStore } from "../../stores/project-store";
import { useUiStore } from "../../stores/ui-store";
import { Rejection } from "../../test/fake-bridge";
import { Terminal } from "../../test/fake-xterm";
import { installFakeCore, project, ptyText, type FakeCore } from "../../test/projects";
import { renderWithQuery } from "../../test/render";
import { registerInterfaceCommands } from "../../actions/interface-commands";
import { listenForShortcuts } from "../../actions/shortcuts";
import { MainLayout } from "./MainLayout";

vi.mock("@xterm/xterm", () => import("../../test/fake-xterm"));
vi.mock("@xterm/addon-fit", () => import("../../test/fake-xterm"));
vi.mock("@xterm/addon-web-links", () => import("../../test/fake-xterm"));

const A = project("a", "codex");
const B = project("b", "gemini");

function show() {
  return renderWithQuery(<MainLayout />);
}

const row = (id: string) => document.querySelector(`[data-project-id="${id}"]`) as HTMLElement | null;
const text = ptyText;

beforeEach(() => {
  Terminal.instances.length = 0;
});

describe("restoring the last active project", () => {
  it.each([
    { name: "a project that no longer exists", prefs: { last_active_project_id: "gone" }, active: null },
    { name: "no saved project", prefs: {}, active: null },
    { name: "an existing project", prefs: { last_active_project_id: "b" }, active: "b" },
  ])("with $name makes $active active", async ({ prefs, active }) => {
    const core = installFakeCore([A, B], prefs);
    show();
    await waitFor(() => expect(row("a")).not.toBeNull());
    await waitFor(() => expect(core.callsOf("load_preferences").length).toBeGreaterThan(0));
    if (active) {
      await waitFor(() => expect(useProjectStore.getState().activeProjectId).toBe(active));
      expect(core.callsOf("start_go_server").map((c) => c.args)).toEqual([{ id: active }]);
    } else {
      expect(await screen.findByText("Select or create a project to get started")).toBeTruthy();
      expect(useProjectStore.getState().activeProjectId).toBeNull();
      expect(core.callsOf("start_go_server")).toEqual([]);
    }
  });

  it("skips the restore when the preferences cannot be loaded", async () => {
    const core = installFakeCore([A, B], { last_active_project_id: "a" });
    core.fail("load_preferences", "Failed to parse preferences: eof");
    show();
    await waitFor(() => expect(row("a")).not.toBeNull());
    await waitFor(() => expect(core.callsOf("load_preferences").length).toBeGreaterThan(0));
    expect(screen.getByText("Select or create a project to get started")).toBeTruthy();
    expect(core.callsOf("start_go_server")).toEqual([]);
  });
});

describe("project rows", () => {
  it("show the start button whatever pid the core reports, until this interface starts a server", async () => {
    installFakeCore([{ ...A, go_server_pid: 4242 }]);
    show();
    await waitFor(() => expect(row("a")).not.toBeNull());
    expect(row("a")!.dataset.server).toBe("stopped");
    fireEvent.click(within(row("a")!).getByRole("button", { name: "Start server" }));
    await waitFor(() => expect(within(row("a")!).getByRole("button", { name: "Stop server" })).toBeTruthy());
    fireEvent.click(within(row("a")!).getByRole("button", { name: "Stop server" }));
    await waitFor(() => expect(within(row("a")!).getByRole("button", { name: "Start server" })).toBeTruthy());
    // The row's buttons never select it.
    expect(useProjectStore.getState().activeProjectId).toBeNull();
  });

  it.each([
    { action: "start", failing: "start_go_server", message: "Go binary not found at /x/go", kept: "Start server" },
    { action: "stop", failing: "stop_go_server", message: "Failed to parse projects.json: eof", kept: "Stop server" },
  ])("keep their button and show the core's reason when a $action fails", async ({ action, failing, message, kept }) => {
    const error = vi.spyOn(notifyUser, "error").mockImplementation(() => {});
    const core = installFakeCore([A]);
    core.fail(failing, { type: "IoError", message });
    show();
    await waitFor(() => expect(row("a")).not.toBeNull());
    fireEvent.click(within(row("a")!).getByRole("button", { name: "Start server" }));
    if (action === "stop") {
      fireEvent.click(await within(row("a")!).findByRole("button", { name: "Stop server" }));
    }
    await waitFor(() => expect(error).toHaveBeenCalledWith(`Failed to ${action} the server of Project a`, message));
    await waitFor(() => expect(within(row("a")!).getByRole("button", { name: kept })).toBeTruthy());
  });

  it("tell about a template update once, under one notice id", async () => {
    const success = vi.spyOn(notifyUser, "success").mockImplementation(() => {});
    const core = installFakeCore([A]);
    core.answer("start_go_server", { pid: 77, template_updated_to: 3 });
    show();
    await waitFor(() => expect(row("a")).not.toBeNull());
    fireEvent.click(within(row("a")!).getByRole("button", { name: "Start server" }));
    await waitFor(() => expect(success).toHaveBeenCalledWith("Your workspace got new updates!", undefined, { id: "template-sync" }));
  });

  it("selecting another project stops the previous one's server, starts the new one's and saves it as last active", async () => {
    const core = installFakeCore([A, B], { theme: "dark", onboarding_completed: true });
    show();
    await waitFor(() => expect(row("b")).not.toBeNull());
    fireEvent.click(within(row("a")!).getByText("Project a"));
    await waitFor(() => expect(core.prefs.last_active_project_id).toBe("a"));
    fireEvent.click(within(row("b")!).getByText("Project b"));
    await waitFor(() => expect(core.prefs.last_active_project_id).toBe("b"));
    expect(core.callsOf("stop_go_server").map((c) => c.args)).toEqual([{ id: "a" }]);
    expect(core.callsOf("start_go_server").map((c) => c.args)).toEqual([{ id: "a" }, { id: "b" }]);
    expect(core.prefs).toEqual({ theme: "dark", language: null, onboarding_completed: true, last_active_project_id: "b" });
    expect(row("b")!.dataset.active).toBe("true");
  });
});

describe("the first project", () => {
  it("starts its server exactly once, by its creation, though it is then the last active project", async () => {
    // As if the creation's own save of the last active project had already landed.
    const core = installFakeCore([], { last_active_project_id: "new" });
    core.on("create_project", ({ name, template }) => project("new", template as "claude", { name: String(name) }));
    show();
    fireEvent.click(await screen.findByRole("button", { name: /Claude/ }));
    fireEvent.change(screen.getByPlaceholderText("My awesome project"), { target: { value: "Shop" } });
    fireEvent.click(screen.getByRole("button", { name: "Create Project" }));
    await waitFor(() => expect(row("new")).not.toBeNull());
    await waitFor(() => expect(core.callsOf("save_preferences")).toHaveLength(1));
    await act(() => useProjectStore.getState().loadProjects());
    await waitFor(() => expect(useProjectStore.getState().serverPending).toEqual({}));
    expect(core.callsOf("start_go_server").map((c) => c.args)).toEqual([{ id: "new" }]);
  });
});

describe("deleting", () => {
  it("the only project brings back the first-project screen", async () => {
    const core = installFakeCore([A], { last_active_project_id: "a" });
    core.on("delete_project", () => {
      core.on("list_projects", () => []);
      return null;
    });
    show();
    await waitFor(() => expect(useProjectStore.getState().activeProjectId).toBe("a"));
    fireEvent.click(within(row("a")!).getByRole("button", { name: "Delete project" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(dialog.textContent).toContain("This will permanently delete Project a and all its files. This action cannot be undone.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    // The centre clears at once; the row goes only once the core has answered.
    expect(await screen.findByText("Select or create a project to get started")).toBeTruthy();
    expect(row("a")).not.toBeNull();
    await waitFor(() => expect(screen.getByText("Create your first project")).toBeTruthy(), { timeout: 3000 });
    expect(core.callsOf("delete_project").map((c) => c.args)).toEqual([{ id: "a" }]);
  });
});

describe("the active project's store actions", () => {
  let core: FakeCore;
  beforeEach(() => {
    vi.useFakeTimers();
    core = installFakeCore([A, B]);
  });
  afterEach(() => vi.useRealTimers());

  it("a deleted active project is cleared at once, deleted 600 ms later and removed when the core answers", async () => {
    await useProjectStore.getState().loadProjects();
    useProjectStore.setState({ activeProjectId: "a", activePtyId: "pty-a-1" });
    const answer = core.hang("delete_project");
    const done = useProjectStore.getState().deleteProject("a");
    expect(useProjectStore.getState()).toMatchObject({ activeProjectId: null, activePtyId: null });
    await vi.advanceTimersByTimeAsync(599);
    expect(core.callsOf("delete_project")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(core.callsOf("delete_project")).toHaveLength(1);
    expect(useProjectStore.getState().projects.map((p) => p.id)).toEqual(["a", "b"]);
    answer.resolve(null);
    await done;
    expect(useProjectStore.getState().projects.map((p) => p.id)).toEqual(["b"]);
  });

  it.each([
    { name: "the active project", active: "a", restored: "a" },
    { name: "another project", active: "b", restored: "b" },
  ])("a failed delete of $name tells the user and puts the active project back without a server start", async ({ active, restored }) => {
    const error = vi.spyOn(notifyUser, "error").mockImplementation(() => {});
    await useProjectStore.getState().loadProjects();
    useProjectStore.setState({ activeProjectId: active });
    const reason = "Failed to remove project directory: Permission denied (os error 13)";
    core.on("delete_project", () => new Rejection({ type: "IoError", message: reason }));
    const done = useProjectStore.getState().deleteProject("a");
    await vi.advanceTimersByTimeAsync(600);
    await done;
    expect(error).toHaveBeenCalledWith("Failed to delete project", reason);
    expect(useProjectStore.getState().activeProjectId).toBe(restored);
    expect(useProjectStore.getState().projects).toHaveLength(2);
    expect(core.callsOf("start_go_server")).toEqual([]);
  });

  it("a failed list load keeps the previous list", async () => {
    await useProjectStore.getState().loadProjects();
    core.fail("list_projects", { type: "IoError", message: "unreadable" });
    await useProjectStore.getState().loadProjects();
    expect(useProjectStore.getState()).toMatchObject({ loading: false });
    expect(useProjectStore.getState().projects.map((p) => p.id)).toEqual(["a", "b"]);
  });

  it("a new project's server is started exactly once, by its activation", async () => {
    core.on("create_project", ({ name, template }) => project("c", template as "claude", { name: String(name) }));
    const created = await useProjectStore.getState().createProject("Shop", "claude");
    await vi.advanceTimersByTimeAsync(0);
    expect(created.name).toBe("Shop");
    expect(useProjectStore.getState().activeProjectId).toBe("c");
    expect(core.callsOf("start_go_server").map((c) => c.args)).toEqual([{ id: "c" }]);
  });

  it("a failed creation raises the core's message", async () => {
    core.fail("create_project", { type: "ValidationError", message: "Project name too long (max 50 characters)" });
    await expect(useProjectStore.getState().createProject("x".repeat(51), "codex")).rejects.toThrow(
      "Project name too long (max 50 characters)",
    );
    expect(useProjectStore.getState().projects).toHaveLength(0);
  });
});

describe("the centre pane", () => {
  it("switching the agent replaces the terminal with a new session running the new agent", async () => {
    const core = installFakeCore([A], { last_active_project_id: "a" });
    show();
    await waitFor(() => expect(core.callsOf("create_pty")).toHaveLength(1));
    await waitFor(() => expect(useProjectStore.getState().activePtyId).not.toBeNull());
    const first = useProjectStore.getState().activePtyId!;
    const selector = () => document.querySelector('[data-onboarding="agent-selector"]')?.textContent;
    expect(selector()).toBe("ChatGPT");

    act(() => useProjectStore.getState().setProjectTemplate("a", "claude"));
    await waitFor(() => expect(core.callsOf("create_pty")).toHaveLength(2));
    expect(core.callsOf("close_pty").map((c) => c.args)).toEqual([{ ptyId: first }]);
    expect(Terminal.instances[0]!.disposed).toBe(true);
    await waitFor(() => expect(useProjectStore.getState().activePtyId).not.toBe(first));
    const second = useProjectStore.getState().activePtyId!;
    act(() => core.fire(`pty-output-${second}`, [36, 32]));
    await waitFor(() => expect(core.callsOf("write_pty")).toHaveLength(1), { timeout: 2000 });
    const { marker } = (document.querySelector('[data-testid="terminal"]') as HTMLElement & { session: TerminalSession }).session;
    expect(text(core.callsOf("write_pty")[0]!.args.data)).toBe(launchLine("claude", marker));
    expect(selector()).toBe("Claude");
    expect(core.callsOf("write_pty")[0]!.args.ptyId).toBe(second);
    // Only in the store: the core keeps the agent chosen at creation, and a reload shows it.
    await act(() => useProjectStore.getState().loadProjects());
    await waitFor(() => expect(selector()).toBe("ChatGPT"));
  });

  it("the chat mode takes the terminal down and shows the chat pane; coming back opens a new session", async () => {
    const core = installFakeCore([A], { last_active_project_id: "a" });
    show();
    await waitFor(() => expect(useProjectStore.getState().activePtyId).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Chat" }));
    expect(await screen.findByText("Send a message to start chatting")).toBeTruthy();
    await waitFor(() => expect(core.callsOf("close_pty")).toHaveLength(1));
    expect(useProjectStore.getState().activePtyId).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Terminal" }));
    await waitFor(() => expect(core.callsOf("create_pty")).toHaveLength(2));
  });

  it("taking the layout down closes the open terminal session", async () => {
    const core = installFakeCore([A], { last_active_project_id: "a" });
    const view = show();
    await waitFor(() => expect(useProjectStore.getState().activePtyId).not.toBeNull());
    const id = useProjectStore.getState().activePtyId;
    view.unmount();
    expect(core.callsOf("close_pty").map((c) => c.args)).toEqual([{ ptyId: id }]);
  });
});

describe("keyboard shortcuts", () => {
  const press = (target: EventTarget, init: KeyboardEventInit) => {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    act(() => void target.dispatchEvent(event));
    return event;
  };

  // The shell matches the window's shortcuts ahead of the page; a page handler as well would
  // act twice on one press, and one matching key positions takes Ctrl+A from a French user.
  it.each([
    { name: "Ctrl+1", init: { key: "1", code: "Digit1" } },
    { name: "Ctrl+2", init: { key: "2", code: "Digit2" } },
    { name: "Ctrl+,", init: { key: ",", code: "Comma" } },
    { name: "French Ctrl+A, where US has Q", init: { key: "a", code: "KeyQ" } },
  ])("binds no key itself: $name in the page or the terminal keeps its default and changes nothing", async ({ init }) => {
    const core = installFakeCore([A], { last_active_project_id: "a" });
    show();
    await waitFor(() => expect(useProjectStore.getState().activePtyId).not.toBeNull());
    const terminal = screen.getByTestId("terminal");
    expect(press(window, { ...init, ctrlKey: true }).defaultPrevented).toBe(false);
    expect(press(terminal, { ...init, ctrlKey: true }).defaultPrevented).toBe(false);
    expect(useUiStore.getState()).toMatchObject({ leftSidebarVisible: true, rightSidebarVisible: true, preferencesOpen: false });
    expect(core.callsOf("plugin:window|close")).toEqual([]);
    // The terminal widget takes the key as input (Ctrl+A is the shell's start of line).
    const keyHandler = Terminal.instances.at(-1)!.keyHandler!;
    expect(keyHandler(new KeyboardEvent("keydown", { ...init, ctrlKey: true }))).toBe(true);
  });

  it("the shell's toggle-left hides the left panel, widening the centre, and the next one shows it again", async () => {
    const core = installFakeCore([A]);
    registerInterfaceCommands();
    show();
    await listenForShortcuts(() => ({ workbench: true }));
    await waitFor(() => expect(screen.queryByTestId("left-panel")).not.toBeNull());
    const size = (id: string) => Number.parseFloat(screen.getByTestId(id).style.flexGrow);
    const [left, centre, right] = [size("left-panel"), size("centre-panel"), size("right-panel")];
    act(() => void core.fire("window://shortcut", "toggle-left"));
    await waitFor(() => expect(screen.queryByTestId("left-panel")).toBeNull());
    expect(size("centre-panel")).toBeCloseTo(centre + left);
    expect(size("right-panel")).toBeCloseTo(right);
    act(() => void core.fire("window://shortcut", "toggle-left"));
    await waitFor(() => expect(screen.queryByTestId("left-panel")).not.toBeNull());
  });

  it("the separators are named, and only the draggable one is in the Tab order", async () => {
    installFakeCore([A]);
    show();
    await waitFor(() => expect(screen.queryByTestId("left-panel")).not.toBeNull());
    const handles = screen.getAllByRole("separator").filter((s) => s.hasAttribute("data-panel-resize-handle-id"));
    expect(handles.map((h) => [h.getAttribute("aria-label"), h.tabIndex])).toEqual([
      ["Projects sidebar edge", -1],
      ["Resize the agent and preview panes", 0],
    ]);
  });
});

describe("the first project list", () => {
  it("that cannot be read says so with Retry, not that there are no projects", async () => {
    const core = installFakeCore([A], {});
    core.fail("list_projects", { type: "IoError", message: "Failed to read projects file: Permission denied" });
    show();
    expect((await screen.findByTestId("projects-error")).textContent).toContain(
      "Couldn't load your projects: Failed to read projects file: Permission denied",
    );
    expect(screen.queryByText("Create your first project")).toBeNull();
    core.answer("list_projects", [A]);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(row("a")).not.toBeNull());
    expect(screen.queryByTestId("projects-error")).toBeNull();
  });

  it("that is really empty shows the first-project screen", async () => {
    installFakeCore([], {});
    show();
    expect(await screen.findByText("Create your first project")).toBeTruthy();
    expect(screen.queryByTestId("projects-error")).toBeNull();
  });
});
