// What a workspace's deletion changes in the project store.
import { useProjectStore } from "../stores/project-store";

/** Forgets, in the interface only, the deployed site of every project that was served by `slug`. */
export function unlinkProjectsFrom(slug: string): void {
  const { projects } = useProjectStore.getState();
  if (!projects.some((p) => p.deployed_slug === slug)) return;
  useProjectStore.setState({
    projects: projects.map((p) => {
      if (p.deployed_slug !== slug) return p;
      const { deployed_slug: _gone, ...rest } = p;
      return rest;
    }),
  });
}
