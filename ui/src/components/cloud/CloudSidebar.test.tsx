import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAuthStore } from "../../stores/auth-store";
import { useProjectStore } from "../../stores/project-store";
import { useWorkspaceStore } from "../../stores/workspace-store";
import { project, ws } from "../../test/cloud";
import { deferred, installFakeBridge, SESSION, type FakeBridge } from "../../test/fake-bridge";
import { shownToasts, toastTexts } from "../../test/toasts";
import { CloudSidebar, WORKSPACE_REFRESH_MS } from "./CloudSidebar";

vi.mock("sonner", async () => (await import("../../test/toasts")).sonnerMock);

const initialWorkspaces = useWorkspaceStore.getState();
const initialProjects = useProjectStore.getState();

const renderSidebar = () =>
  render(<CloudSidebar />);

const row = (id: string) => document.querySelector<HTMLElement>(`[data-workspace="${id}"]`)!;

/** The items of a workspace's menu, by their text. */
function openMenu(id: string): string[] {
  const trigger = within(row(id)).getByRole("button");
  fireEvent.pointerDown(trigger, { button: 0, pointerType: "mouse" });
  return screen.getAllByRole("menuitem").map((item) => item.textContent!.trim());
}

describe("CloudSidebar", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
    useAuthStore.setState({ authState: SESSION });
    shownToasts.length = 0;
  });
  afterEach(() => {
    vi.useRealTimers();
    useWorkspaceStore.getState().reset();
    useWorkspaceStore.setState(initialWorkspaces, true);
    useProjectStore.setState(initialProjects, true);
  });

  it("shows nothing without a session and sends nothing", () => {
    useAuthStore.setState({ authState: null });
    const { container } = renderSidebar();
    expect(container.textContent).toBe("");
    expect(bridge.calls).toEqual([]);
  });

  it("loads at once and every 30 seconds while signed in; stops on sign-out and on unmount", async () => {
    vi.useFakeTimers();
    bridge.answer("list_workspaces", []);
    const listCalls = () => bridge.callsOf("list_workspaces").length;
    const { container, unmount } = renderSidebar();
    expect(listCalls()).toBe(1);
    await act(async () => vi.advanceTimersByTime(WORKSPACE_REFRESH_MS - 1));
    expect(listCalls()).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(listCalls()).toBe(2);

    act(() => useAuthStore.setState({ authState: null }));
    expect(container.textContent).toBe("");
    await act(async () => vi.advanceTimersByTime(3 * WORKSPACE_REFRESH_MS));
    expect(listCalls()).toBe(2);

    // Signing in again loads the list at once.
    act(() => useAuthStore.setState({ authState: SESSION }));
    expect(listCalls()).toBe(3);
    unmount();
    await act(async () => vi.advanceTimersByTime(3 * WORKSPACE_REFRESH_MS));
    expect(listCalls()).toBe(3);
  });

  it("shows the empty text only after the first load has finished, and keeps it through a refresh", async () => {
    vi.useFakeTimers();
    const list = deferred();
    bridge.on("list_workspaces", () => list.promise);
    renderSidebar();
    expect(screen.queryByText("No cloud workspaces yet.", { exact: false })).toBeNull();
    await act(async () => list.resolve([]));
    expect(screen.getByText("No cloud workspaces yet.", { exact: false }).textContent).toBe(
      "No cloud workspaces yet.Deploy a project to get started.",
    );
    const refresh = deferred();
    bridge.on("list_workspaces", () => refresh.promise);
    await act(async () => vi.advanceTimersByTime(WORKSPACE_REFRESH_MS));
    expect(bridge.callsOf("list_workspaces")).toHaveLength(2);
    expect(screen.queryByText("No cloud workspaces yet.", { exact: false })).not.toBeNull();
    await act(async () => refresh.resolve([]));
  });

  it.each([
    // state, dot class, menu items (null: a spinner instead of the menu)
    ["started", "bg-green-500", ["Stop", "Open in browser", "Delete"]],
    ["starting", "bg-yellow-500", null],
    ["stopping", "bg-yellow-500", null],
    ["stopped", "bg-muted-foreground/50", ["Start", "Open in browser", "Delete"]],
    ["pending", "bg-muted-foreground/50", ["Start", "Open in browser", "Delete"]],
    ["error", "bg-red-500", ["Open in browser", "Delete"]],
    ["suspended", "invisible", ["Open in browser", "Delete"]],
  ])("a %s workspace shows the %s dot and offers %j", async (state, dot, items) => {
    bridge.answer("list_workspaces", [ws("w1", state, "shop")]);
    renderSidebar();
    await waitFor(() => expect(row("w1")).toBeTruthy());
    expect(row("w1").textContent).toBe("Workspace w1shop.zorvik.site");
    expect(row("w1").querySelector(`[aria-label="${state}"]`)!.className).toContain(dot);
    if (items === null) expect(within(row("w1")).queryByRole("button")).toBeNull();
    else expect(openMenu("w1")).toEqual(items);
  });

  it("starts a stopped workspace: the spinner shows until the list has been reloaded", async () => {
    bridge.answer("list_workspaces", [ws("w1", "stopped")]);
    const start = deferred();
    bridge.on("start_workspace", () => start.promise);
    renderSidebar();
    await waitFor(() => expect(row("w1")).toBeTruthy());
    openMenu("w1");
    fireEvent.click(screen.getByRole("menuitem", { name: "Start" }));
    expect(row("w1").getAttribute("data-state")).toBe("starting");
    expect(within(row("w1")).queryByRole("button")).toBeNull();
    bridge.answer("list_workspaces", [ws("w1", "started")]);
    await act(async () => start.resolve(null));
    await waitFor(() => expect(row("w1").getAttribute("data-state")).toBe("started"));
    expect(within(row("w1")).getByRole("button")).toBeTruthy();
    expect(bridge.callsOf("start_workspace").map((c) => c.args)).toEqual([{ id: "w1" }]);
  });

  it.each([
    // the item, its command, the state it is offered in, the answer, the notice shown
    ["Start", "start_workspace", "stopped", { type: "ServerError", message: "quota exceeded" }, ["Failed to start \u2068Workspace w1\u2069: The zorvik service refused: quota exceeded"]],
    ["Stop", "stop_workspace", "started", { type: "NetworkError", message: "Failed to connect: refused" }, ["Failed to stop \u2068Workspace w1\u2069: Can't reach the zorvik service. Check your connection."]],
    ["Start", "start_workspace", "stopped", null, []],
  ] as const)("%s (%s of a %s workspace) answered %j shows the notices %j", async (item, cmd, from, error, notices) => {
    bridge.answer("list_workspaces", [ws("w1", from)]);
    if (error) bridge.fail(cmd, error);
    else bridge.answer(cmd, null);
    renderSidebar();
    await waitFor(() => expect(row("w1")).toBeTruthy());
    openMenu("w1");
    fireEvent.click(screen.getByRole("menuitem", { name: item }));
    await waitFor(() => expect(within(row("w1")).getByRole("button")).toBeTruthy());
    await waitFor(() => expect(toastTexts("error")).toEqual(notices));
    expect(bridge.callsOf(cmd)).toHaveLength(1);
  });

  it("opens a workspace's secure address in the default browser", async () => {
    bridge.answer("list_workspaces", [ws("w1", "started", "shop")]).answer("plugin:opener|open_url", null);
    renderSidebar();
    await waitFor(() => expect(row("w1")).toBeTruthy());
    openMenu("w1");
    fireEvent.click(screen.getByRole("menuitem", { name: "Open in browser" }));
    expect(bridge.callsOf("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://shop.zorvik.site/" }]);
  });

  it("opens nothing for a slug that is no host name", async () => {
    bridge.answer("list_workspaces", [ws("w1", "started", "evil.example/#")]).answer("plugin:opener|open_url", null);
    renderSidebar();
    await waitFor(() => expect(row("w1")).toBeTruthy());
    expect(row("w1")!.textContent).toContain("evil.example/#");
    expect(row("w1")!.textContent).not.toContain(".zorvik.site");
    openMenu("w1");
    const item = screen.getByRole("menuitem", { name: "Open in browser" });
    expect(item.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(item);
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([]);
  });

  it.each([
    ["succeeds", true],
    ["fails", false],
  ])("a deletion that %s through the dialog updates the list, the projects and the notices", async (_, succeeds) => {
    bridge.answer("list_workspaces", [ws("w1", "started", "shop"), ws("w2", "stopped", "blog")]);
    const deletion = deferred();
    bridge.on("delete_workspace", () => deletion.promise);
    // Only the managed link to the deleted site goes: an own app or a link of unknown kind of
    // the same name is not that site.
    const projects = [
      project("p1", { deployed_slug: "shop", deployed_kind: "managed" }),
      project("p2", { deployed_slug: "blog", deployed_kind: "managed" }),
      project("p3"),
      project("p4", { deployed_slug: "shop", deployed_kind: "own" }),
      project("p5", { deployed_slug: "shop" }),
    ];
    useProjectStore.setState({ projects });
    renderSidebar();
    await waitFor(() => expect(row("w1")).toBeTruthy());
    openMenu("w1");
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));

    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByRole("heading").textContent).toBe("Delete workspace?");
    expect(dialog.textContent).toContain(
      "This will permanently destroy Workspace w1 and all its data on zorvik.site. This action cannot be undone.",
    );
    expect(within(dialog).getByText("Workspace w1").closest("strong")).not.toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    // The dialog waits for the answer.
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    await act(async () => (succeeds ? deletion.resolve(null) : deletion.reject({ type: "NotFound" })));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());

    expect(useWorkspaceStore.getState().workspaces.map((w) => w.id)).toEqual(succeeds ? ["w2"] : ["w1", "w2"]);
    const slugs = useProjectStore.getState().projects.map((p) => p.deployed_slug);
    expect(slugs).toEqual(
      succeeds ? [undefined, "blog", undefined, "shop", "shop"] : ["shop", "blog", undefined, "shop", "shop"],
    );
    if (succeeds) expect(useProjectStore.getState().projects[0]).not.toHaveProperty("deployed_kind");
    if (!succeeds) expect(useProjectStore.getState().projects).toBe(projects);
    // The name is isolated, so a right-to-left name cannot reorder the notice around it.
    expect(toastTexts()).toEqual(
      succeeds ? ["Deleted \u2068Workspace w1\u2069"] : ["Failed to delete \u2068Workspace w1\u2069: The workspace no longer exists."],
    );
    // Nothing of the project change reaches the core.
    expect(bridge.calls.map((c) => c.cmd).filter((c) => c !== "list_workspaces")).toEqual(["delete_workspace"]);
  });

  it("a deletion the service does not answer can be left: Cancel closes the dialog and the answer still comes as a notice", async () => {
    bridge.answer("list_workspaces", [ws("w1", "started", "shop"), ws("w2", "stopped", "blog")]);
    const deletion = bridge.hang("delete_workspace");
    renderSidebar();
    await waitFor(() => expect(row("w1")).toBeTruthy());
    openMenu("w1");
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(bridge.callsOf("delete_workspace")).toHaveLength(1));

    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    // Still running: the row shows it, and another workspace can be acted on meanwhile.
    expect(within(row("w1")).queryByRole("button")).toBeNull();
    openMenu("w2");
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    const other = await screen.findByRole("alertdialog");
    expect(other.textContent).toContain("Workspace w2");

    await act(async () => deletion.reject({ type: "NetworkError", message: "Failed to connect: reset" }));
    await waitFor(() => expect(toastTexts("error")).toEqual(["Failed to delete \u2068Workspace w1\u2069: Can't reach the zorvik service. Check your connection."]));
    // The late answer closes nothing it did not open.
    expect(screen.getByRole("alertdialog").textContent).toContain("Workspace w2");
    expect(row("w1").querySelector("button")).not.toBeNull();
  });

  // Failures, each shown as itself.
  it.each([
    // the list's answer, what is shown, the button offered
    [{ type: "NetworkError", message: "Failed to connect: refused" }, "unreachable", "Can't reach the zorvik service. Check your connection.", "Retry"],
    [{ type: "NotAuthenticated" }, "signed-out", "Your session has expired. Sign in again.", "Sign in again"],
    [{ type: "ServerError", message: "Failed to parse response: element 0: missing field `slug`" }, "failed",
      "The zorvik service refused: Failed to parse response: element 0: missing field `slug`", "Retry"],
  ])("a list answered %j shows the %s state, never the empty one", async (error, kind, text, button) => {
    bridge.fail("list_workspaces", error).answer("auth_sign_out", null);
    renderSidebar();
    const alert = await screen.findByRole("alert");
    expect(alert.getAttribute("data-list-error")).toBe(kind);
    expect(alert.textContent).toContain(text);
    expect(screen.queryByText("No cloud workspaces yet.", { exact: false })).toBeNull();
    bridge.answer("list_workspaces", [ws("w1", "started")]);
    fireEvent.click(within(alert).getByRole("button", { name: button }));
    if (button === "Retry") {
      await waitFor(() => expect(row("w1")).toBeTruthy());
      expect(screen.queryByRole("alert")).toBeNull();
    } else {
      await waitFor(() => expect(useAuthStore.getState().authState).toBeNull());
    }
  });

  it("a failed sign-out from the expired state says so and keeps the session", async () => {
    bridge.fail("list_workspaces", { type: "NotAuthenticated" }).fail("auth_sign_out", { type: "IoError", message: "Failed to remove auth.json: read-only" });
    renderSidebar();
    fireEvent.click(within(await screen.findByRole("alert")).getByRole("button", { name: "Sign in again" }));
    await waitFor(() => expect(toastTexts("error")).toEqual(["Failed to sign out: Failed to remove auth.json: read-only"]));
    expect(useAuthStore.getState().authState).toEqual(SESSION);
  });

  it("a failure to open a workspace in the browser is shown", async () => {
    bridge.answer("list_workspaces", [ws("w1", "started", "shop")]).fail("plugin:opener|open_url", "no browser");
    renderSidebar();
    await waitFor(() => expect(row("w1")).toBeTruthy());
    openMenu("w1");
    fireEvent.click(screen.getByRole("menuitem", { name: "Open in browser" }));
    await waitFor(() => expect(toastTexts("error")).toEqual(["Couldn't open shop.zorvik.site in the browser: no browser"]));
  });

  it("a refresh tick while the previous list call is pending starts nothing", async () => {
    vi.useFakeTimers();
    const hung = deferred();
    bridge.on("list_workspaces", () => hung.promise);
    renderSidebar();
    expect(bridge.callsOf("list_workspaces")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(3 * WORKSPACE_REFRESH_MS));
    expect(bridge.callsOf("list_workspaces")).toHaveLength(1);
    await act(async () => hung.resolve([]));
    bridge.answer("list_workspaces", []);
    await act(async () => vi.advanceTimersByTime(WORKSPACE_REFRESH_MS));
    expect(bridge.callsOf("list_workspaces")).toHaveLength(2);
  });

  it("a sign-in link for user B while A is signed in forgets A's list and loads B's at once", async () => {
    bridge.on("list_workspaces", () => (useAuthStore.getState().authState?.user.id === "u1" ? [ws("a1", "started")] : [ws("b1", "stopped")]));
    renderSidebar();
    await waitFor(() => expect(row("a1")).toBeTruthy());
    const late = deferred();
    bridge.on("list_workspaces", () => late.promise);
    const userB = { ...SESSION, token: "tok-b", user: { ...SESSION.user, id: "u2", email: "bo@example.com" } };
    act(() => useAuthStore.setState({ authState: userB }));
    // A's list is gone at once, before B's answer.
    expect(document.querySelector('[data-workspace="a1"]')).toBeNull();
    expect(bridge.callsOf("list_workspaces")).toHaveLength(2);
    await act(async () => late.resolve([ws("b1", "stopped")]));
    await waitFor(() => expect(row("b1")).toBeTruthy());
    expect(useWorkspaceStore.getState().workspaces.map((w) => w.id)).toEqual(["b1"]);
  });
});
