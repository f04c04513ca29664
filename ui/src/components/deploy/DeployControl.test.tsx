import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Project } from "../../bindings";
import { useAuthStore } from "../../stores/auth-store";
import { useDeployStore } from "../../stores/deploy-store";
import { useProjectStore } from "../../stores/project-store";
import { project } from "../../test/cloud";
import { deferred, installFakeBridge, SESSION, type FakeBridge } from "../../test/fake-bridge";
import { shownToasts, toastTexts } from "../../test/toasts";
import { DeployControl } from "./DeployControl";

vi.mock("sonner", async () => (await import("../../test/toasts")).sonnerMock);

const initialDeploy = useDeployStore.getState();
const initialProjects = useProjectStore.getState();

function renderControl(p: Project) {
  return render(<DeployControl project={p} />);
}

const deployButton = () => screen.getByRole("button", { name: /^(Deploy|Deploying\.\.\.)$/ });
const popover = () => screen.getByRole("dialog");
const field = () => within(popover()).getByRole("textbox");

function openPopover() {
  fireEvent.click(deployButton());
  return popover();
}

function type(value: string) {
  fireEvent.change(field(), { target: { value } });
}

describe("DeployControl", () => {
  let bridge: FakeBridge;
  let stopListeners: () => void;

  beforeEach(() => {
    bridge = installFakeBridge();
    bridge.answer("list_projects", []).answer("list_workspaces", []);
    useAuthStore.setState({ authState: SESSION });
    stopListeners = useDeployStore.getState().initListeners();
    shownToasts.length = 0;
  });
  afterEach(() => {
    stopListeners();
    useDeployStore.setState(initialDeploy, true);
    useProjectStore.setState(initialProjects, true);
  });

  it.each([
    // typed, project slug, button text, preview line, button enabled
    ["My Site!!", "shop", "Deploy to my-site.zorvik.site", "my-site.zorvik.site", true],
    ["", "shop", "Deploy to shop.zorvik.site", null, true],
    ["!!!", "shop", "Deploy to ....zorvik.site", null, false],
    ["my-site", "shop", "Deploy to my-site.zorvik.site", null, true],
  ])("typed %j with slug %j offers %j", (typed, slug, buttonText, previewText, enabled) => {
    renderControl(project("p1", { slug }));
    openPopover();
    type(typed);
    const button = within(popover()).getByRole("button", { name: buttonText });
    expect((button as HTMLButtonElement).disabled).toBe(!enabled);
    const preview = screen.queryByTestId("deploy-name-preview");
    expect(preview?.textContent ?? null).toBe(previewText);
    expect(field().getAttribute("placeholder")).toBe(slug);
    expect(field().getAttribute("maxlength")).toBe("56");
  });

  it("deploys the normalised name with the button and with Enter, never an empty one", async () => {
    bridge.answer("deploy_project", { job_id: "deploy-1", slug: "my-site" });
    renderControl(project("p1"));
    openPopover();
    type("!!!");
    fireEvent.keyDown(field(), { key: "Enter" });
    await act(async () => {});
    expect(bridge.callsOf("deploy_project")).toEqual([]);

    type("My Site!!");
    fireEvent.keyDown(field(), { key: "Enter" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(bridge.callsOf("deploy_project").map((c) => c.args)).toEqual([{ projectId: "p1", slug: "my-site" }]);
    act(() => bridge.fire("deploy-status", { job_id: "deploy-1", project_id: "p1", slug: "my-site", status: "Success", error: null }));
    // The field is empty the next time.
    openPopover();
    expect((field() as HTMLInputElement).value).toBe("");
  });

  it("a failed start keeps the popover open with the typed name and reports the error", async () => {
    bridge.fail("deploy_project", { type: "SlugTaken", message: "This name is already taken. Please choose another." });
    renderControl(project("p1"));
    openPopover();
    type("Taken Name");
    fireEvent.click(within(popover()).getByRole("button", { name: "Deploy to taken-name.zorvik.site" }));
    await waitFor(() => expect(toastTexts("error")).toEqual(["This name is already taken. Please choose another."]));
    expect(popover()).toBeTruthy();
    expect((field() as HTMLInputElement).value).toBe("Taken Name");
    expect(useDeployStore.getState().jobs).toEqual([]);
    expect((deployButton() as HTMLButtonElement).disabled).toBe(false);
  });

  it("is disabled while a job of its project runs, the pending one included, and offers the jobs list", async () => {
    const answer = deferred();
    bridge.on("deploy_project", () => answer.promise);
    renderControl(project("p1", { deployed_slug: "shop" }));
    openPopover();
    expect(within(popover()).getByText("Current project deploys to")).toBeTruthy();
    fireEvent.click(within(popover()).getByRole("button", { name: "Deploy to shop.zorvik.site" }));
    // The popover closes at once for a redeploy.
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(deployButton().textContent).toBe("Deploying...");
    expect((deployButton() as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Deploy jobs" })).toBeTruthy();
    expect(screen.getByTestId("deploy-jobs-running")).toBeTruthy();

    await act(async () => answer.resolve({ job_id: "deploy-1", slug: "shop" }));
    expect((deployButton() as HTMLButtonElement).disabled).toBe(true);
    act(() => bridge.fire("deploy-status", { job_id: "deploy-1", project_id: "p1", slug: "shop", status: "Failed", error: "boom" }));
    expect((deployButton() as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByTestId("deploy-jobs-running")).toBeNull();
    expect(bridge.callsOf("deploy_project").map((c) => c.args)).toEqual([{ projectId: "p1", slug: "shop" }]);
  });

  it("switches to the own-account form, whose hosts are Fly.io apps", () => {
    useProjectStore.setState({ projects: [project("p1"), project("p2", { name: "Blog", deployed_slug: "blog" })] });
    renderControl(project("p1", { slug: "" }));
    openPopover();
    expect(within(popover()).getByRole("heading", { level: 3 }).textContent).toBe("Deploy to zorvik.site");
    expect(within(popover()).getByRole("link").textContent).toBe("blog.zorvik.site");
    fireEvent.click(within(popover()).getByRole("button", { name: "Use my own Fly.io account instead" }));
    expect(within(popover()).getByRole("heading", { level: 3 }).textContent).toBe("Deploy to Fly.io");
    expect(within(popover()).getByText("Deploy to your own Fly.io account. Choose an app name.")).toBeTruthy();
    expect(field().getAttribute("placeholder")).toBe("my-app");
    const link = within(popover()).getByRole("link");
    expect([link.textContent, link.getAttribute("href"), link.getAttribute("target")]).toEqual([
      "blog.fly.dev",
      "https://blog.fly.dev/",
      "_blank",
    ]);
  });

  // The focus leaves the switch, whose Enter would switch back, for the new form: its name
  // field, or its redeploy button where the project is linked there.
  it.each([
    ["an unlinked project", {}, { role: "textbox", name: "App name" }, { role: "textbox", name: "Subdomain" }],
    ["a project linked as an app of its own", { deployed_slug: "shop", deployed_kind: "own" as const }, { role: "button", name: "Deploy to shop.fly.dev" }, { role: "textbox", name: "Subdomain" }],
  ])("hands the focus to the other form's control for %s", (_what, fields, own, back) => {
    renderControl(project("p1", { slug: "shop", ...fields }));
    openPopover();
    const switchTo = (label: string) => {
      const link = within(popover()).getByRole("button", { name: label });
      link.focus();
      fireEvent.click(link);
    };
    switchTo("Use my own Fly.io account instead");
    expect(document.activeElement).toBe(within(popover()).getByRole(own.role, { name: own.name }));
    switchTo("Deploy to zorvik.site instead");
    expect(document.activeElement).toBe(within(popover()).getByRole(back.role, { name: back.name }));
  });

  it("lists a site made by the other form nowhere but its own, and confirms a removal of unknown kind", async () => {
    bridge.answer("remove_byof_deploy", null);
    useProjectStore.setState({
      projects: [
        project("p1", { name: "Shop", deployed_slug: "shop", deployed_kind: "managed" }),
        project("p2", { name: "Old", deployed_slug: "old" }),
      ],
    });
    renderControl(project("p1", { name: "Shop", slug: "shop", deployed_slug: "shop", deployed_kind: "managed" }));
    openPopover();
    fireEvent.click(within(popover()).getByRole("button", { name: "Use my own Fly.io account instead" }));
    // The managed site "shop" is neither listed nor redeployed as an app of that name.
    expect(within(popover()).queryByRole("button", { name: "Remove shop.fly.dev" })).toBeNull();
    expect(within(popover()).queryByRole("button", { name: "Deploy to shop.fly.dev" })).toBeNull();
    expect(screen.getByTestId("deploy-other-link").textContent).toBe("This project is linked to “shop”, a zorvik.site site.");
    // Nor is the project's own slug taken as the app's name: it has to be typed.
    expect((within(popover()).getByRole("button", { name: "Deploy to ....fly.dev" }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(within(popover()).getByRole("button", { name: "Remove old.fly.dev" }));
    expect(bridge.callsOf("remove_byof_deploy")).toEqual([]);
    const confirm = within(popover()).getByRole("group", { name: "Confirm removal of old" });
    expect(confirm.textContent).toContain("This destroys the Fly.io app “old” in your own Fly.io account and unlinks Old.");
    fireEvent.click(within(confirm).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(bridge.callsOf("remove_byof_deploy").map((c) => c.args)).toEqual([{ projectId: "p2", appName: "old" }]));
  });

  it("builds no link for a stored name that is no host", () => {
    useProjectStore.setState({ projects: [project("p2", { deployed_slug: "evil.example/#", deployed_kind: "managed" })] });
    renderControl(project("p1"));
    openPopover();
    expect(within(popover()).queryByRole("link")).toBeNull();
    expect(screen.getByTestId("deployed-site-name").textContent).toBe("evil.example/#");
  });

  it.each([
    ["managed", "remove_managed_deploy", "Removed blog.zorvik.site", ["list_projects", "list_workspaces"]],
    ["own", "remove_byof_deploy", "Removed blog.fly.dev", ["list_projects"]],
  ] as const)("removes a %s deployed site and reloads what it changed", async (form, cmd, toast, reloads) => {
    const removal = deferred();
    bridge.on(cmd, () => removal.promise);
    useProjectStore.setState({ projects: [project("p2", { name: "Blog", deployed_slug: "blog", deployed_kind: form })] });
    bridge.answer("list_projects", [project("p2", { name: "Blog" })]);
    renderControl(project("p1"));
    openPopover();
    if (form === "own") fireEvent.click(within(popover()).getByRole("button", { name: "Use my own Fly.io account instead" }));
    const host = form === "managed" ? "blog.zorvik.site" : "blog.fly.dev";
    const remove = within(popover()).getByRole("button", { name: `Remove ${host}` }) as HTMLButtonElement;
    fireEvent.click(remove);
    expect(remove.disabled).toBe(true);
    const calls = bridge.calls.length;
    await act(async () => removal.resolve(null));
    expect(toastTexts("success")).toEqual([toast]);
    expect(bridge.calls.slice(calls).map((c) => c.cmd)).toEqual(reloads);
    // The reloaded list no longer has the site.
    await waitFor(() => expect(within(popover()).queryByText("Deployed Sites")).toBeNull());
    expect(bridge.callsOf(cmd)[0]!.args).toEqual(form === "managed" ? { projectId: "p2", slug: "blog" } : { projectId: "p2", appName: "blog" });
  });

  it.each([
    ["a refusal", (b: FakeBridge) => b.fail("remove_managed_deploy", { type: "ServerError", message: "Failed to list workspaces" }), "Failed to remove: Failed to list workspaces"],
    ["a refusal without text", (b: FakeBridge) => b.fail("remove_managed_deploy", { type: "NotAuthenticated" }), "Failed to remove: Unknown error"],
    ["a broken call", (b: FakeBridge) => b.on("remove_managed_deploy", () => { throw new Error("gone"); }), "Failed to remove deployment"],
  ])("reports %s of a removal", async (_, script, text) => {
    script(bridge);
    useProjectStore.setState({ projects: [project("p2", { deployed_slug: "blog", deployed_kind: "managed" })] });
    renderControl(project("p1"));
    openPopover();
    fireEvent.click(within(popover()).getByRole("button", { name: "Remove blog.zorvik.site" }));
    await waitFor(() => expect(toastTexts("error")).toEqual([text]));
  });
});
