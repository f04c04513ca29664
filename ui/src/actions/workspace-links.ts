// What a workspace's deletion changes in the project store.
import type { Project } from "../bindings";
import { useProjectStore } from "../stores/project-store";

/**
 * Forgets, in the interface only, the managed site of every project that was served by `slug`.
 * A link of another or unknown kind may name an app of the same name elsewhere and stays.
 */
export function unlinkProjectsFrom(slug: string): void {
  const { projects } = useProjectStore.getState();
  const served = (p: Project) => p.deployed_slug === slug && p.deployed_kind === "managed";
  if (!projects.some(served)) return;
  useProjectStore.setState({
    projects: projects.map((p) => {
      if (!served(p)) return p;
      const { deployed_slug: _gone, deployed_kind: _kind, ...rest } = p;
      return rest;
    }),
  });
}
