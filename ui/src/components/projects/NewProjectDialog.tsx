import { useState, type FormEvent } from "react";
import type { AgentTemplate } from "../../bindings";
import { AGENT_KEYS, AGENTS } from "../../lib/agents";
import { cn } from "../../lib/cn";
import { useProjectStore } from "../../stores/project-store";
import { Button } from "../ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../ui/dialog";
import { Input } from "../ui/input";
import { Spinner } from "../ui/spinner";
import { AgentMark } from "./AgentMark";

const DEFAULT_AGENT: AgentTemplate = "codex";

/** Stays mounted while closed, so Cancel keeps the typed name and the choice. */
export function NewProjectDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const createProject = useProjectStore((s) => s.createProject);
  const [name, setName] = useState("");
  const [agent, setAgent] = useState<AgentTemplate>(DEFAULT_AGENT);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const trimmed = name.trim();

  const create = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!trimmed || creating) return;
    setCreating(true);
    setError(null);
    try {
      await createProject(trimmed, agent);
      setName("");
      setAgent(DEFAULT_AGENT);
      onOpenChange(false);
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : "Failed to create project");
    } finally {
      setCreating(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-dialog="new-project" dir="ltr" className="max-w-lg">
        <form onSubmit={(e) => void create(e)} className="grid gap-5">
          <DialogHeader>
            <DialogTitle>New Project</DialogTitle>
            <DialogDescription className="sr-only">Name the project and pick the AI agent that builds it.</DialogDescription>
          </DialogHeader>
          <Input autoFocus placeholder="Project name" value={name} onChange={(e) => setName(e.target.value)} aria-label="Project name" />
          <div className="grid gap-2">
            <p className="text-sm font-medium">AI Agent</p>
            <div className="grid grid-cols-2 gap-2" role="radiogroup" aria-label="AI Agent">
              {AGENT_KEYS.map((key) => (
                <button
                  key={key}
                  type="button"
                  role="radio"
                  aria-checked={agent === key}
                  data-agent={key}
                  onClick={() => setAgent(key)}
                  className={cn(
                    "flex cursor-pointer items-start gap-2.5 rounded-lg border p-3 text-start transition-colors hover:bg-accent",
                    agent === key ? "border-primary ring-1 ring-primary" : "border-border",
                  )}
                >
                  <AgentMark template={key} className="mt-0.5 size-5" />
                  <span className="min-w-0">
                    <span className="block text-sm font-medium">{AGENTS[key].label}</span>
                    <span className="block text-xs leading-snug text-muted-foreground">{AGENTS[key].description}</span>
                  </span>
                </button>
              ))}
            </div>
          </div>
          {error && (
            <p role="alert" className="text-sm text-destructive">
              {error}
            </p>
          )}
          <DialogFooter>
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button type="submit" disabled={!trimmed || creating}>
              {creating && <Spinner className="size-3.5" />}
              {creating ? "Creating..." : "Create"}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
