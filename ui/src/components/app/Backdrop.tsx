/** The soft light behind the content of the welcome and setup screens. */
export function Backdrop() {
  return (
    <div
      aria-hidden="true"
      className="app-backdrop pointer-events-none absolute top-1/2 left-1/2 size-[48rem] -translate-x-1/2 -translate-y-[56%] rounded-full"
    />
  );
}
