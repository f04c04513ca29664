import { createElement, useEffect, useState, type ComponentType, type ReactNode } from "react";
import { log } from "../../lib/log";

const preloads: Array<() => Promise<void>> = [];

/**
 * A component whose code is a chunk of its own, fetched the first time it is shown or
 * preloaded, so the first screen's module does not carry it. Until the code has arrived the
 * `fallback` is shown; once it has, the component renders at once, with no fallback between.
 */
export function deferred<P extends object>(
  load: () => Promise<ComponentType<P>>,
  fallback: (props: P) => ReactNode,
): ComponentType<P> & { preload: () => Promise<void> } {
  let loaded: ComponentType<P> | undefined;
  let pending: Promise<void> | undefined;
  const preload = (): Promise<void> =>
    (pending ??= load().then(
      (component) => {
        loaded = component;
      },
      (error: unknown) => {
        // A later mount tries again.
        pending = undefined;
        throw error;
      },
    ));
  preloads.push(() => preload().catch(() => {}));

  function Deferred(props: P) {
    // A function in state is taken as an updater: the component is kept in a box.
    const [shown, setShown] = useState(() => (loaded ? { component: loaded } : null));
    useEffect(() => {
      if (shown) return;
      let live = true;
      preload().then(
        () => {
          if (live && loaded) setShown({ component: loaded });
        },
        (error: unknown) => log.error("A part of the interface could not be loaded", error),
      );
      return () => {
        live = false;
      };
    }, [shown]);
    return shown ? createElement(shown.component, props) : fallback(props);
  }
  return Object.assign(Deferred, { preload });
}

/** Fetches the code of every deferred component that has not arrived yet. */
export async function preloadDeferred(): Promise<void> {
  await Promise.all(preloads.map((preload) => preload()));
}
