import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { AgentTemplate } from "../../bindings";
import { useProjectStore } from "../../stores/project-store";
import { deferred } from "../../test/fake-bridge";
import { installFakeCore, project } from "../../test/projects";
import { renderWithQuery } from "../../test/render";
import { FirstProjectScreen } from "./FirstProjectScreen";
import { ProjectsSidebar } from "./ProjectsSidebar";

const nameField = () => screen.getByPlaceholderText("Project name") as HTMLInputElement;
const chosen = () => document.querySelector('[role="radio"][aria-checked="true"]')?.getAttribute("data-agent");

function openDialog() {
  fireEvent.click(screen.getByRole("button", { name: "New project" }));
  return screen.findByRole("dialog");
}

describe("NewProjectDialog", () => {
  it("opens again empty with codex chosen after a creation, whatever agent it used", async () => {
    const core = installFakeCore([project("a")]);
    core.on("create_project", ({ name, template }) => project("n", template as AgentTemplate, { name: String(name) }));
    await useProjectStore.getState().loadProjects();
    renderWithQuery(<ProjectsSidebar />);
    await openDialog();
    expect(chosen()).toBe("codex");
    fireEvent.change(nameField(), { target: { value: "  Shop  " } });
    fireEvent.click(screen.getByRole("radio", { name: /Gemini/ }));
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(core.callsOf("create_project").map((c) => c.args)).toEqual([{ name: "Shop", template: "gemini" }]);
    expect(core.callsOf("start_go_server").map((c) => c.args)).toEqual([{ id: "n" }]);

    await openDialog();
    expect(nameField().value).toBe("");
    expect(chosen()).toBe("codex");
  });

  it("keeps the typed name and choice on Cancel, and shows a failure for another try", async () => {
    const core = installFakeCore([project("a")]);
    core.fail("create_project", { type: "AlreadyExists", message: "Project 'shop' already exists" });
    await useProjectStore.getState().loadProjects();
    renderWithQuery(<ProjectsSidebar />);
    await openDialog();
    const create = () => screen.getByRole("button", { name: "Create" }) as HTMLButtonElement;
    fireEvent.change(nameField(), { target: { value: "   " } });
    expect(create().disabled).toBe(true);
    fireEvent.change(nameField(), { target: { value: "shop" } });
    fireEvent.click(screen.getByRole("radio", { name: /Claude/ }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    await openDialog();
    expect(nameField().value).toBe("shop");
    expect(chosen()).toBe("claude");
    fireEvent.keyDown(nameField(), { key: "Enter" });
    fireEvent.submit(nameField().form!);
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Project 'shop' already exists");
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(core.callsOf("create_project")).toHaveLength(1);
  });
});

describe("FirstProjectScreen", () => {
  it("goes from the agent to the name, back clears the error, and Create shows its progress", async () => {
    const core = installFakeCore([]);
    core.fail("create_project", { type: "ValidationError", message: "Project name too long (max 50 characters)" });
    renderWithQuery(<FirstProjectScreen />);
    expect(screen.getByText("Create your first project")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Gemini/ }));
    expect(screen.getByText("Name your project")).toBeTruthy();
    expect(screen.getByText("Gemini").tagName).toBe("STRONG");
    const field = screen.getByPlaceholderText("My awesome project");
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "x".repeat(60) } });
    fireEvent.click(screen.getByRole("button", { name: "Create Project" }));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Project name too long (max 50 characters)");

    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    fireEvent.click(screen.getByRole("button", { name: /Claude/ }));
    expect(screen.queryByRole("alert")).toBeNull();

    const answer = deferred();
    core.on("create_project", () => answer.promise);
    fireEvent.change(screen.getByPlaceholderText("My awesome project"), { target: { value: " Blog " } });
    fireEvent.click(screen.getByRole("button", { name: "Create Project" }));
    const busy = await screen.findByRole("button", { name: "Creating..." });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    expect(core.callsOf("create_project").at(-1)!.args).toEqual({ name: "Blog", template: "claude" });
    answer.resolve(project("blog", "claude", { name: "Blog" }));
    await waitFor(() => expect(useProjectStore.getState().projects.map((p) => p.id)).toEqual(["blog"]));
  });

  it("Escape in the name step goes back to the agents, with the picked one focused", () => {
    installFakeCore([]);
    renderWithQuery(<FirstProjectScreen />);
    fireEvent.click(screen.getByRole("button", { name: /Gemini/ }));
    fireEvent.keyDown(screen.getByPlaceholderText("My awesome project"), { key: "Escape" });
    expect(screen.getByText("Create your first project")).toBeTruthy();
    expect(document.activeElement?.getAttribute("data-agent")).toBe("gemini");
  });
});
