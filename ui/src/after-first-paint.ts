// The module's first import: the rest of it waits until the loading screen in index.html has
// painted (500 ms at most, for a window that paints nothing). The page fetches and compiles the
// module while that screen paints; run at once, it would hold the paint back.
await new Promise<void>((resolve) => {
  const timer = setTimeout(resolve, 500);
  const done = () => {
    clearTimeout(timer);
    resolve();
  };
  try {
    new PerformanceObserver((list, observer) => {
      if (!list.getEntriesByName("first-contentful-paint").length) return;
      observer.disconnect();
      done();
    }).observe({ type: "paint", buffered: true });
  } catch {
    requestAnimationFrame(() => setTimeout(done, 0));
  }
});

export {};
