import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useDeployStore, type DeployJob } from "../../stores/deploy-store";
import { installFakeBridge, type FakeBridge } from "../../test/fake-bridge";
import { DeployJobsPopover } from "./DeployJobsPopover";

const initial = useDeployStore.getState();
const NOW = 1_800_000_000_000;

function job(id: string, status: DeployJob["status"], ageMs: number): DeployJob {
  return { id, projectId: `p-${id}`, slug: `site-${id}`, status, logs: [], startedAt: NOW - ageMs, target: "managed" };
}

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

  it("lists the jobs in order with their state, elapsed time and the right button", () => {
    useDeployStore.setState({
      jobs: [job("a", "Running", 59_000), job("b", "Success", 125_000), job("c", "Failed", 3_000), job("d", "Cancelled", 61_000)],
    });
    renderJobs();
    expect(screen.getByTestId("deploy-jobs-running")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Deploy jobs" }));
    expect(
      rows().map((r) => [
        r.getAttribute("data-job-status"),
        r.querySelector("svg")?.getAttribute("aria-label"),
        r.textContent,
        within(r).getByRole("button").getAttribute("aria-label"),
      ]),
    ).toEqual([
      ["Running", "Running", "site-a59s", "Cancel deploy"],
      ["Success", "Succeeded", "site-b2m 5s", "Remove"],
      ["Failed", "Failed", "site-c3s", "Remove"],
      ["Cancelled", "Cancelled", "site-d1m 1s", "Remove"],
    ]);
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
