import { TriangleAlert } from "lucide-react";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { i18n as texts } from "../../lib/texts";
import { commands, type AgentTemplate } from "../../bindings";
import { agentProgram, NOT_FOUND_STATUS } from "../../lib/agent-loop";
import { AGENT_KEYS, AGENTS } from "../../lib/agents";
import { log } from "../../lib/log";
import { useProjectStore } from "../../stores/project-store";
import { useSetupStore } from "../../stores/setup-store";
import { AgentMark } from "../projects/AgentMark";
import { Button } from "../ui/button";

/** Forgets the tools that are gone from the record, so the setup screen installs them again. */
async function runSetupAgain(): Promise<void> {
  try {
    const result = await commands.clearSetup();
    if (result.status === "error") log.warn("Failed to clear the setup record", { error: result.error });
  } catch (error) {
    log.warn("Failed to clear the setup record", { error });
  }
  useSetupStore.getState().setSetupComplete(false);
}

/**
 * Over the terminal once its loop has given up on the agent: what is wrong and the ways on
 * (the setup again, another agent the shell finds, or the shell the loop handed back).
 */
export function AgentStopped({
  projectId,
  template,
  status,
  installed,
  onShell,
}: {
  projectId: string;
  template: AgentTemplate;
  status: number;
  /** The agents the shell finds: the others would stop the same way. */
  installed: AgentTemplate[];
  onShell: () => void;
}) {
  const { t, i18n } = useTranslation(undefined, { i18n: texts });
  const shell = useRef<HTMLButtonElement>(null);
  // Where the terminal had the keyboard, the choices take it: keys no longer go to the shell
  // unseen. A field or dialog elsewhere keeps it. It lands on the choice that changes nothing,
  // so a key meant for the shell never starts the setup.
  useEffect(() => {
    const active = document.activeElement;
    if (!active || active === document.body || active.closest("[data-testid=terminal]")) shell.current?.focus();
  }, []);
  const program = agentProgram(template);
  const title =
    status === NOT_FOUND_STATUS
      ? t("agentStopped.notFound", { program })
      : t("agentStopped.quickExits", { program, status: String(status) });

  return (
    <div data-testid="agent-stopped" data-status={status} className="absolute inset-0 flex items-center justify-center overflow-auto bg-qv-dark/80 p-4">
      <div
        role="alertdialog"
        aria-labelledby="agent-stopped-title"
        dir={i18n.dir()}
        className="w-full max-w-sm space-y-3 rounded-lg border border-border bg-popover p-4 text-popover-foreground shadow-lg"
      >
        <div className="flex items-start gap-2">
          <TriangleAlert className="mt-0.5 size-4 shrink-0 text-amber-600 dark:text-amber-400" aria-hidden="true" />
          <h2 id="agent-stopped-title" className="m-0 text-sm font-semibold break-words">
            <bdi>{title}</bdi>
          </h2>
        </div>
        <p className="text-sm text-muted-foreground">{t("agentStopped.description")}</p>
        <div className="flex flex-col gap-2">
          <Button variant="brand" size="sm" onClick={() => void runSetupAgain()}>
            {t("agentStopped.runSetup")}
          </Button>
          {AGENT_KEYS.filter((key) => key !== template && installed.includes(key)).map((key) => (
            <Button
              key={key}
              variant="outline"
              size="sm"
              data-agent={key}
              onClick={() => useProjectStore.getState().setProjectTemplate(projectId, key)}
            >
              <AgentMark template={key} />
              {t("agentStopped.useAgent", { agent: AGENTS[key].label })}
            </Button>
          ))}
          <Button ref={shell} variant="ghost" size="sm" onClick={onShell}>
            {t("agentStopped.plainShell")}
          </Button>
        </div>
      </div>
    </div>
  );
}
