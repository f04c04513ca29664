import { Ban, ChevronDown, CircleCheck, CircleX, Trash2, X } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { i18n as texts } from "../../lib/texts";
import { jobDuration, startTime } from "../../lib/deploy";
import { cn } from "../../lib/cn";
import { useDeployStore, type DeployJob } from "../../stores/deploy-store";
import { Button } from "../ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "../ui/popover";
import { Spinner } from "../ui/spinner";
import { Tooltip } from "../ui/tooltip";

const STATUS_TEXT = {
  Running: "deploy.status.running",
  Success: "deploy.status.success",
  Failed: "deploy.status.failed",
  Cancelled: "deploy.status.cancelled",
} as const satisfies Record<DeployJob["status"], string>;

/** The state's icon; its name is written beside it, so the icon only repeats it. */
function StatusIcon({ status }: { status: DeployJob["status"] }) {
  const common = "size-4 shrink-0";
  switch (status) {
    case "Running":
      return <Spinner className={cn(common, "text-blue-500")} />;
    case "Success":
      return <CircleCheck aria-hidden="true" className={cn(common, "text-green-600 dark:text-green-500")} />;
    case "Failed":
      return <CircleX aria-hidden="true" className={cn(common, "text-red-600 dark:text-red-500")} />;
    case "Cancelled":
      return <Ban aria-hidden="true" className={cn(common, "text-muted-foreground")} />;
  }
}

const statusTone: Record<DeployJob["status"], string> = {
  Running: "text-muted-foreground",
  Success: "text-green-700 dark:text-green-400",
  Failed: "text-destructive",
  Cancelled: "text-muted-foreground",
};

function JobRow({ job, now }: { job: DeployJob; now: number }) {
  const { t, i18n } = useTranslation(undefined, { i18n: texts });
  const cancelDeploy = useDeployStore((s) => s.cancelDeploy);
  const clearJob = useDeployStore((s) => s.clearJob);
  const running = job.status === "Running";
  return (
    <li data-job-status={job.status} className="flex items-center gap-2 rounded-md px-2 py-1.5 hover:bg-accent/60">
      <StatusIcon status={job.status} />
      <div className="min-w-0 flex-1">
        <div dir="auto" data-testid="job-slug" className="truncate text-start text-sm" title={job.error ?? job.slug}>
          {job.slug}
        </div>
        <div className="flex items-center gap-1.5 text-xs text-muted-foreground">
          <span data-testid="job-status" className={cn("font-medium", statusTone[job.status])}>
            {t(STATUS_TEXT[job.status])}
          </span>
          <span aria-hidden="true">·</span>
          <span data-testid="job-started" className="truncate">{t("deploy.startedAt", { time: startTime(job.startedAt, i18n.language) })}</span>
        </div>
      </div>
      <span data-testid="job-duration" className="shrink-0 text-xs text-muted-foreground tabular-nums">
        {jobDuration(job, now)}
      </span>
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

const TICK_MS = 1000;

/** The open list; a running job's time counts on by the second. */
function JobList({ jobs, running }: { jobs: DeployJob[]; running: boolean }) {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    setNow(Date.now());
    if (!running) return;
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [running, jobs]);
  return (
    <ul className="max-h-72 overflow-y-auto p-1" aria-label="Deploy jobs">
      {jobs.map((job) => (
        <JobRow key={job.id} job={job} now={now} />
      ))}
    </ul>
  );
}

/** The list of deploy jobs of this page, behind a small trigger beside the deploy button. */
export function DeployJobsPopover() {
  const jobs = useDeployStore((s) => s.jobs);
  const clearCompleted = useDeployStore((s) => s.clearCompleted);
  const [open, setOpen] = useState(false);
  if (jobs.length === 0) return null;
  const anyRunning = jobs.some((j) => j.status === "Running");
  const anyFinished = jobs.some((j) => j.status !== "Running");

  return (
    <Popover open={open} onOpenChange={setOpen}>
      {/* Below: above, it would cover the title bar's window buttons. */}
      <Tooltip label="Deploy jobs" side="bottom" hidden={open}>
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
        <JobList jobs={jobs} running={anyRunning} />
      </PopoverContent>
    </Popover>
  );
}
