// Test data for the deploy and workspace tests.
import type { Project, Workspace } from "../bindings";

/** A workspace as the service lists it. */
export function ws(id: string, machineState: string, slug = id): Workspace {
  return {
    id, name: `Workspace ${id}`, slug, machineState, region: "iad", template: "claude",
    errorMessage: null, suspendedAt: null, suspendReason: null,
    createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z",
  };
}

/** A local project as the core lists it. */
export function project(id: string, extra: Partial<Project> = {}): Project {
  return {
    id, name: `Project ${id}`, slug: id, path: `/projects/${id}`, port: 3100, template: "claude",
    go_server_pid: null, created_at: "2026-01-01T00:00:00+00:00", ...extra,
  };
}
