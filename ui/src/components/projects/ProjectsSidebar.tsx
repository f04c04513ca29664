import { Play, Plus, Square, Trash2 } from "lucide-react";
import { useState } from "react";
import type { Project } from "../../bindings";
import { agentLabel } from "../../lib/agents";
import { cn } from "../../lib/cn";
import { useProjectStore } from "../../stores/project-store";
import { ScrollArea } from "../ui/scroll-area";
import { Spinner } from "../ui/spinner";
import { IconButton } from "../ui/icon-button";
import { DeleteProjectDialog } from "./DeleteProjectDialog";
import { NewProjectDialog } from "./NewProjectDialog";

function ProjectRow({ project, active, onDelete }: { project: Project; active: boolean; onDelete: () => void }) {
  const setActiveProject = useProjectStore((s) => s.setActiveProject);
  const startGoServer = useProjectStore((s) => s.startGoServer);
  const stopGoServer = useProjectStore((s) => s.stopGoServer);
  const pending = useProjectStore((s) => (s.serverPending[project.id] ?? 0) > 0);
  const running = project.go_server_pid !== null;

  return (
    <li
      data-project-id={project.id}
      data-active={active || undefined}
      data-server={running ? "running" : "stopped"}
      className={cn(
        "group flex items-center gap-1 rounded-md pe-1 transition-colors",
        active ? "bg-qv/10 text-qv dark:bg-qv/20 dark:text-qv-dark-light" : "hover:bg-sidebar-accent",
      )}
    >
      <button
        type="button"
        onClick={() => setActiveProject(project.id)}
        aria-current={active ? "true" : undefined}
        className="min-w-0 flex-1 cursor-pointer rounded-md px-2 py-1.5 text-start focus-visible:-outline-offset-2"
      >
        <span dir="auto" title={project.name} className="block truncate text-page-start text-sm font-medium">
          {project.name}
        </span>
        <span className={cn("block truncate text-xs", !active && "text-muted-foreground group-hover:text-sidebar-accent-foreground/75")}>{agentLabel(project.template)}</span>
      </button>
      {pending ? (
        <span className="flex size-6 items-center justify-center text-muted-foreground" aria-label="Waiting for the server">
          <Spinner className="size-3.5" />
        </span>
      ) : running ? (
        <IconButton label="Stop server" onClick={() => void stopGoServer(project.id)}>
          <Square aria-hidden="true" />
        </IconButton>
      ) : (
        <IconButton label="Start server" onClick={() => void startGoServer(project.id)}>
          <Play aria-hidden="true" />
        </IconButton>
      )}
      <IconButton label="Delete project" onClick={onDelete}>
        <Trash2 aria-hidden="true" />
      </IconButton>
    </li>
  );
}

export function ProjectsSidebar() {
  const projects = useProjectStore((s) => s.projects);
  const activeProjectId = useProjectStore((s) => s.activeProjectId);
  const [newOpen, setNewOpen] = useState(false);
  const [toDelete, setToDelete] = useState<Project | null>(null);

  return (
    <section data-onboarding="project-sidebar" className="flex min-h-0 flex-1 flex-col">
      <header className="flex h-9 shrink-0 items-center justify-between pe-1.5 ps-3">
        <h2 className="text-[11px] font-semibold tracking-wider text-muted-foreground uppercase">Projects</h2>
        <IconButton label="New project" onClick={() => setNewOpen(true)} className="[&_svg]:size-4">
          <Plus aria-hidden="true" />
        </IconButton>
      </header>
      <ScrollArea className="min-h-0 flex-1">
        <ul className="flex flex-col gap-0.5 px-1.5 pb-2" aria-label="Projects">
          {projects.map((project) => (
            <ProjectRow key={project.id} project={project} active={project.id === activeProjectId} onDelete={() => setToDelete(project)} />
          ))}
        </ul>
      </ScrollArea>
      <NewProjectDialog open={newOpen} onOpenChange={setNewOpen} />
      <DeleteProjectDialog project={toDelete} onClose={() => setToDelete(null)} />
    </section>
  );
}
