import { ChevronDown, CircleCheck, CircleX, Trash2, X } from "lucide-react";
import { formatElapsed } from "../../lib/deploy";
import { cn } from "../../lib/cn";
import { useDeployStore, type DeployJob } from "../../stores/deploy-store";
import { Button } from "../ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "../ui/popover";
import { Spinner } from "../ui/spinner";
import { Tooltip } from "../ui/tooltip";

function StatusIcon({ status }: { status: DeployJob["status"] }) {
  const common = "size-4 shrink-0";
  switch (status) {
    case "Running":
      return <Spinner label="Running" className={cn(common, "text-blue-500")} />;
    case "Success":
      return <CircleCheck aria-label="Succeeded" className={cn(common, "text-green-600 dark:text-green-500")} />;
    case "Failed":
      return <CircleX aria-label="Failed" className={cn(common, "text-red-600 dark:text-red-500")} />;
    case "Cancelled":
      return <CircleX aria-label="Cancelled" className={cn(common, "text-muted-foreground")} />;
  }
}

function JobRow({ job, now }: { job: DeployJob; now: number }) {
  const cancelDeploy = useDeployStore((s) => s.cancelDeploy);
  const clearJob = useDeployStore((s) => s.clearJob);
  const running = job.status === "Running";
  return (
    <li data-job-status={job.status} className="flex items-center gap-2 rounded-md px-2 py-1.5 hover:bg-accent/60">
      <StatusIcon status={job.status} />
      <span dir="auto" className="min-w-0 flex-1 truncate text-start text-sm" title={job.error ?? job.slug}>
        {job.slug}
      </span>
      <span className="shrink-0 text-xs text-muted-foreground tabular-nums">{formatElapsed(job.startedAt, now)}</span>
      <Tooltip label={running ? "Cancel deploy" : "Remove"}>
        <Button
          variant="ghost"
          size="icon"
          aria-label={running ? "Cancel deploy" : "Remove"}
          className="text-muted-foreground hover:text-foreground"
          onClick={() => (running ? void cancelDeploy(job.id) : clearJob(job.id))}
        >
          {running ? <X className="size-3.5" /> : <Trash2 className="size-3.5" />}
        </Button>
      </Tooltip>
    </li>
  );
}

/** The list of deploy jobs of this page, behind a small trigger beside the deploy button. */
export function DeployJobsPopover() {
  const jobs = useDeployStore((s) => s.jobs);
  const clearCompleted = useDeployStore((s) => s.clearCompleted);
  if (jobs.length === 0) return null;
  const anyRunning = jobs.some((j) => j.status === "Running");
  const anyFinished = jobs.some((j) => j.status !== "Running");
  // Drawn again with every change of the store (each log line, each status), never by a timer.
  const now = Date.now();

  return (
    <Popover>
      {/* Below: above, it would cover the title bar's window buttons. */}
      <Tooltip label="Deploy jobs" side="bottom">
        <PopoverTrigger asChild>
          <Button
            size="icon-md"
            aria-label="Deploy jobs"
            className="relative size-7 bg-qv-green text-qv-dark hover:bg-qv-green-hover"
          >
            <ChevronDown className="size-4" />
            {anyRunning && (
              <span
                data-testid="deploy-jobs-running"
                className="absolute -top-0.5 -end-0.5 size-2.5 rounded-full bg-green-500 ring-2 ring-background"
              />
            )}
          </Button>
        </PopoverTrigger>
      </Tooltip>
      <PopoverContent align="end" dir="ltr" className="w-80 p-0">
        <div className="flex items-center justify-between border-b border-border px-3 py-2">
          <span className="text-sm font-semibold">Deploy Jobs</span>
          {anyFinished && (
            <button
              type="button"
              className="cursor-pointer text-xs text-muted-foreground hover:text-foreground hover:underline"
              onClick={clearCompleted}
            >
              Clear finished
            </button>
          )}
        </div>
        <ul className="max-h-72 overflow-y-auto p-1" aria-label="Deploy jobs">
          {jobs.map((job) => (
            <JobRow key={job.id} job={job} now={now} />
          ))}
        </ul>
      </PopoverContent>
    </Popover>
  );
}
