import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { deferred, preloadDeferred } from "./deferred";

type Props = { name: string };
const Real = ({ name }: Props) => <p>real {name}</p>;
const fallback = ({ name }: Props) => <p>waiting {name}</p>;

function controlled() {
  const loads: Array<{ resolve: (c: typeof Real) => void; reject: (e: Error) => void }> = [];
  const load = () =>
    new Promise<typeof Real>((resolve, reject) => {
      loads.push({ resolve, reject });
    });
  return { loads, View: deferred<Props>(load, fallback) };
}

describe("deferred", () => {
  it("shows the fallback with the same props until the code arrives, then the component", async () => {
    const { loads, View } = controlled();
    render(<View name="a" />);
    expect(screen.getByText("waiting a")).toBeTruthy();
    await act(async () => loads[0]!.resolve(Real));
    expect(screen.getByText("real a")).toBeTruthy();
    expect(screen.queryByText("waiting a")).toBeNull();
  });

  it("loads once, and a mount after the code has arrived renders it at once", async () => {
    const { loads, View } = controlled();
    const first = render(<View name="a" />);
    render(<View name="b" />);
    await act(async () => loads[0]!.resolve(Real));
    first.unmount();
    const later = render(<View name="c" />);
    expect(later.container.textContent).toBe("real c");
    expect(loads).toHaveLength(1);
  });

  it("tries again on a later mount when the code could not be loaded", async () => {
    const { loads, View } = controlled();
    const first = render(<View name="a" />);
    await act(async () => loads[0]!.reject(new Error("gone")));
    expect(screen.getByText("waiting a")).toBeTruthy();
    first.unmount();
    render(<View name="b" />);
    expect(loads).toHaveLength(2);
    await act(async () => loads[1]!.resolve(Real));
    expect(screen.getByText("real b")).toBeTruthy();
  });

  it("preloads every deferred part, so the first render is the component", async () => {
    const { loads, View } = controlled();
    const preloaded = preloadDeferred();
    loads[0]!.resolve(Real);
    await preloaded;
    const { container } = render(<View name="a" />);
    expect(container.textContent).toBe("real a");
  });
});
