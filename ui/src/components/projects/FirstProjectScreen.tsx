import { ArrowLeft } from "lucide-react";
import { useState, type FormEvent } from "react";
import type { AgentTemplate } from "../../bindings";
import { AGENT_KEYS, AGENTS } from "../../lib/agents";
import { useProjectStore } from "../../stores/project-store";
import { Button } from "../ui/button";
import { Input } from "../ui/input";
import { Spinner } from "../ui/spinner";
import { AgentMark } from "./AgentMark";

/** Shown instead of the panels while there is no project: pick an agent, then a name. */
export function FirstProjectScreen() {
  const createProject = useProjectStore((s) => s.createProject);
  const [agent, setAgent] = useState<AgentTemplate | null>(null);
  // Going back puts the focus on the card that was picked.
  const [picked, setPicked] = useState<AgentTemplate | null>(null);
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const trimmed = name.trim();
  const back = () => {
    setPicked(agent);
    setAgent(null);
    setError(null);
  };

  const create = async (e: FormEvent) => {
    e.preventDefault();
    if (!agent || !trimmed || creating) return;
    setCreating(true);
    setError(null);
    try {
      await createProject(trimmed, agent);
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : "Failed to create project");
      setCreating(false);
    }
  };

  return (
    <div data-testid="first-project" dir="ltr" className="flex size-full items-center justify-center overflow-auto bg-background p-6">
      <div className="w-full max-w-[42rem]">
        {agent === null ? (
          <div data-step="agent" className="flex flex-col items-center text-center">
            <h1 className="text-2xl font-semibold tracking-tight">Create your first project</h1>
            <p className="mt-2 text-sm text-muted-foreground">Pick an AI agent to start building</p>
            <div className="mt-8 grid w-full grid-cols-3 gap-3">
              {AGENT_KEYS.map((key) => (
                <button
                  key={key}
                  type="button"
                  data-agent={key}
                  autoFocus={key === picked}
                  onClick={() => setAgent(key)}
                  className="flex cursor-pointer flex-col items-start gap-2 rounded-xl border border-border bg-card p-4 text-start text-card-foreground shadow-xs transition-colors hover:border-qv hover:bg-qv/5"
                >
                  <AgentMark template={key} className="size-7" />
                  <span className="text-base font-semibold">{AGENTS[key].label}</span>
                  <span className="text-xs text-muted-foreground">{AGENTS[key].description}</span>
                  <span className="text-xs leading-relaxed text-foreground/80">{AGENTS[key].tip}</span>
                </button>
              ))}
            </div>
          </div>
        ) : (
          <form
            data-step="name"
            onSubmit={(e) => void create(e)}
            // Escape goes back to the agent choice, as the Back button does.
            onKeyDown={(e) => {
              if (e.key !== "Escape" || creating) return;
              e.preventDefault();
              back();
            }}
            className="mx-auto flex w-full max-w-sm flex-col"
          >
            <button
              type="button"
              onClick={back}
              className="mb-6 inline-flex w-fit cursor-pointer items-center gap-1.5 rounded-sm text-sm text-muted-foreground transition-colors hover:text-foreground"
            >
              <ArrowLeft className="size-4" aria-hidden="true" />
              Back
            </button>
            <h1 className="text-2xl font-semibold tracking-tight">Name your project</h1>
            <p className="mt-2 flex items-center gap-1.5 text-sm text-muted-foreground">
              Building with <AgentMark template={agent} className="size-3.5" />
              <strong className="font-semibold text-foreground">{AGENTS[agent].label}</strong>
            </p>
            <Input
              autoFocus
              className="mt-6"
              placeholder="My awesome project"
              aria-label="Project name"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
            {error && (
              <p role="alert" className="mt-2 text-sm text-destructive">
                {error}
              </p>
            )}
            <Button type="submit" variant="brand" className="mt-4 w-full" disabled={!trimmed || creating}>
              {creating && <Spinner className="size-3.5" />}
              {creating ? "Creating..." : "Create Project"}
            </Button>
          </form>
        )}
      </div>
    </div>
  );
}
