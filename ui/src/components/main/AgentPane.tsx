import { ChevronDown, MessageSquare, SquareTerminal } from "lucide-react";
import type { ReactNode } from "react";
import type { AgentTemplate } from "../../bindings";
import { AGENT_KEYS, AGENTS } from "../../lib/agents";
import { cn } from "../../lib/cn";
import { useProjectStore } from "../../stores/project-store";
import { useUiStore, type ViewMode } from "../../stores/ui-store";
import { ChatView } from "../chat/ChatView";
import { AgentMark } from "../projects/AgentMark";
import { TerminalView } from "../terminal/TerminalView";
import { DropdownMenu, DropdownMenuContent, DropdownMenuRadioGroup, DropdownMenuRadioItem, DropdownMenuTrigger } from "../ui/dropdown-menu";
import { IconButton } from "../ui/icon-button";

function ViewButton({ mode, label, children }: { mode: ViewMode; label: string; children: ReactNode }) {
  const viewMode = useUiStore((s) => s.viewMode);
  const setViewMode = useUiStore((s) => s.setViewMode);
  const current = viewMode === mode;
  return (
    <IconButton
      label={label}
      aria-pressed={current}
      onClick={() => setViewMode(mode)}
      className={cn("size-7 rounded-md [&_svg]:size-4", current && "bg-accent text-foreground")}
    >
      {children}
    </IconButton>
  );
}

/** The centre panel: the active project's agent choice and its terminal or chat. */
export function AgentPane() {
  const project = useProjectStore((s) => s.projects.find((p) => p.id === s.activeProjectId) ?? null);
  const setProjectTemplate = useProjectStore((s) => s.setProjectTemplate);
  const viewMode = useUiStore((s) => s.viewMode);

  if (!project) {
    return (
      <div data-testid="agent-pane" className="flex size-full items-center justify-center bg-background p-6">
        <p dir="ltr" className="text-center text-sm text-muted-foreground">Select or create a project to get started</p>
      </div>
    );
  }

  return (
    <div data-testid="agent-pane" className="flex size-full flex-col bg-background">
      <div className="flex h-9 shrink-0 items-center justify-between border-b border-border px-2">
        <DropdownMenu>
          <DropdownMenuTrigger
            data-onboarding="agent-selector"
            className="flex h-7 min-w-0 cursor-pointer items-center gap-1.5 rounded-md px-2 text-sm font-medium transition-colors hover:bg-accent data-[state=open]:bg-accent"
          >
            <AgentMark template={project.template} />
            <span className="truncate">{AGENTS[project.template].label}</span>
            <ChevronDown className="size-3.5 shrink-0 text-muted-foreground" aria-hidden="true" />
          </DropdownMenuTrigger>
          <DropdownMenuContent align="start">
            <DropdownMenuRadioGroup
              value={project.template}
              onValueChange={(value) => setProjectTemplate(project.id, value as AgentTemplate)}
            >
              {AGENT_KEYS.map((key) => (
                <DropdownMenuRadioItem key={key} value={key} data-agent={key}>
                  <AgentMark template={key} />
                  {AGENTS[key].label}
                </DropdownMenuRadioItem>
              ))}
            </DropdownMenuRadioGroup>
          </DropdownMenuContent>
        </DropdownMenu>
        {/* At the narrowest centre the agent's name gives way, never the view buttons. */}
        <div className="flex shrink-0 items-center gap-0.5">
          <ViewButton mode="terminal" label="Terminal">
            <SquareTerminal aria-hidden="true" />
          </ViewButton>
          <ViewButton mode="chat" label="Chat">
            <MessageSquare aria-hidden="true" />
          </ViewButton>
        </div>
      </div>
      <div data-onboarding="terminal" dir="ltr" className="min-h-0 flex-1">
        {viewMode === "terminal" ? (
          <TerminalView
            key={`${project.id}-${project.template}`}
            projectId={project.id}
            projectPath={project.path}
            template={project.template}
          />
        ) : (
          <ChatView key={project.id} projectId={project.id} projectPath={project.path} />
        )}
      </div>
    </div>
  );
}
