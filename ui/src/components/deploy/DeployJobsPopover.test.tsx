import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useDeployStore, type DeployJob } from "../../stores/deploy-store";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { DeployJobsPopover } from "./DeployJobsPopover";

const initial = useDeployStore.getState();
const NOW = 1_800_000_000_000;

function job(id: string, status: DeployJob["status"], ageMs: number, tookMs?: number): DeployJob {
  const startedAt = NOW - ageMs;
  const j: DeployJob = { id, projectId: `p-${id}`, slug: `site-${id}`, status, logs: [], startedAt, target: "managed" };
  if (tookMs !== undefined) j.finishedAt = startedAt + tookMs;
  return j;
}
const cell = (row: HTMLElement, id: string) => within(row).getByTestId(id).textContent;

describe("DeployJobsPopover", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
    vi.spyOn(Date, "now").mockReturnValue(NOW);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    useDeployStore.setState(initial, true);
  });

  const renderJobs = () =>
    render(<DeployJobsPopover />);
  const rows = () => within(screen.getByRole("dialog")).getAllByRole("listitem");

  it("is absent without jobs", () => {
    renderJobs();
    expect(screen.queryByRole("button", { name: "Deploy jobs" })).toBeNull();
  });

  it("lists the jobs in order with their state in words, start, duration and the right button", () => {
    useDeployStore.setState({
      jobs: [job("a", "Running", 59_000), job("b", "Success", 125_000, 22_000), job("c", "Failed", 3_000, 3_000), job("d", "Cancelled", 61_000, 1_000)],
    });
    renderJobs();
    expect(screen.getByTestId("deploy-jobs-running")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Deploy jobs" }));
    expect(
      rows().map((r) => [
        r.getAttribute("data-job-status"),
        cell(r, "job-status"),
        cell(r, "job-duration"),
        within(r).getByRole("button").getAttribute("aria-label"),
      ]),
    ).toEqual([
      ["Running", "Running", "59s", "Cancel deploy"],
      ["Success", "Succeeded", "22s", "Remove"],
      ["Failed", "Failed", "3s", "Remove"],
      ["Cancelled", "Cancelled", "1s", "Remove"],
    ]);
    const started = new Date(NOW - 125_000).toLocaleTimeString("en", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
    expect(cell(rows()[1]!, "job-started")).toBe(`started ${started}`);
  });

  it("counts a running job on by the second and keeps a finished one's time", () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      useDeployStore.setState({ jobs: [job("a", "Running", 10_000), job("b", "Success", 200_000, 22_000)] });
      renderJobs();
      fireEvent.click(screen.getByRole("button", { name: "Deploy jobs" }));
      vi.mocked(Date.now).mockReturnValue(NOW + 5_000);
      act(() => vi.advanceTimersByTime(1_000));
      expect(rows().map((r) => cell(r, "job-duration"))).toEqual(["15s", "22s"]);
      // Another job's change redraws the list: the finished one still reads its own time.
      act(() => useDeployStore.setState((s) => ({ jobs: [...s.jobs, job("c", "Running", 0)] })));
      expect(rows().map((r) => cell(r, "job-duration"))).toEqual(["15s", "22s", "5s"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("cancels a running job through the core and removes finished ones", () => {
    bridge.answer("cancel_deploy", null);
    useDeployStore.setState({ jobs: [job("a", "Running", 1000), job("b", "Success", 1000), job("c", "Failed", 1000)] });
    renderJobs();
    fireEvent.click(screen.getByRole("button", { name: "Deploy jobs" }));

    fireEvent.click(within(rows()[0]!).getByRole("button", { name: "Cancel deploy" }));
    expect(bridge.callsOf("cancel_deploy").map((c) => c.args)).toEqual([{ jobId: "a" }]);
    expect(rows()).toHaveLength(3);

    fireEvent.click(within(rows()[1]!).getByRole("button", { name: "Remove" }));
    expect(useDeployStore.getState().jobs.map((j) => j.id)).toEqual(["a", "c"]);

    fireEvent.click(screen.getByRole("button", { name: "Clear finished" }));
    expect(useDeployStore.getState().jobs.map((j) => j.id)).toEqual(["a"]);
    // With only a running job left there is nothing to clear.
    expect(screen.queryByRole("button", { name: "Clear finished" })).toBeNull();

    act(() => useDeployStore.setState({ jobs: [] }));
    expect(screen.queryByRole("button", { name: "Deploy jobs" })).toBeNull();
  });
});
