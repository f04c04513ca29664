// Projects and a fake core for the workbench's tests: a project list, preferences that are
// really kept between load and save, and servers that answer with a pid.
import type { AgentTemplate, AppPreferences, Project } from "../bindings";
import { installFakeBridge, type FakeBridge } from "./fake-bridge";

export function project(id: string, template: AgentTemplate = "codex", extra: Partial<Project> = {}): Project {
  return {
    id,
    name: `Project ${id}`,
    slug: `project-${id}`,
    path: `/home/u/.local/share/dev.zorvik.desktop/projects/project-${id}`,
    port: 3100,
    template,
    go_server_pid: null,
    created_at: "2026-01-01T00:00:00Z",
    ...extra,
  };
}

export type FakeCore = FakeBridge & { prefs: AppPreferences };

export function installFakeCore(projects: Project[] = [], prefs: Partial<AppPreferences> = {}): FakeCore {
  const bridge = installFakeBridge() as FakeCore;
  bridge.prefs = { theme: "system", language: null, ...prefs };
  let pid = 1000;
  bridge
    .on("list_projects", () => projects.map((p) => ({ ...p })))
    .on("load_preferences", () => ({ ...bridge.prefs }))
    .on("save_preferences", ({ preferences }) => {
      bridge.prefs = { ...(preferences as AppPreferences) };
      return null;
    })
    .on("start_go_server", () => ({ pid: ++pid, template_updated_to: null }))
    .answer("stop_go_server", null)
    .answer("delete_project", null)
    .on("create_pty", ({ projectId }) => `pty-${String(projectId)}-${++pid}`)
    .answer("write_pty", null)
    .answer("resize_pty", null)
    .answer("close_pty", null);
  return bridge;
}

/** The bytes of a `write_pty` call (Base64), and the same as text. */
export const ptyBytes = (data: unknown) => new Uint8Array(Buffer.from(data as string, "base64"));
export const ptyText = (data: unknown) => new TextDecoder().decode(ptyBytes(data));

export const flush = async (rounds = 5) => {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
};
